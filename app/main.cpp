/*
 * Entry point: hands the arguments to run_app and returns its status.
 */
#include "app/shell.hpp"

int main(int argc, char** argv) { return ovik::app::run_app(argc, argv); }
