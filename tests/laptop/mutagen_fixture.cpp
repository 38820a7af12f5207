#include "tests/laptop/mutagen_fixture.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fmt/format.h>
#include <stdexcept>

#include "laptop/system.hpp"

namespace ovik::test {

std::string make_tar_gz(const std::vector<ArchiveEntry>& entries) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  // The callbacks append each block libarchive produces to the std::string passed as client data.
  auto open_cb = [](archive*, void*) -> int { return ARCHIVE_OK; };
  auto write_cb = [](archive*, void* data, const void* buffer, size_t length) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  auto close_cb = [](archive*, void*) -> int { return ARCHIVE_OK; };
  // A value of 1 stops libarchive from padding the last block, so the string holds only the
  // compressed bytes.
  archive_write_set_bytes_in_last_block(writer, 1);
  if (archive_write_open(writer, &out, open_cb, write_cb, close_cb) != ARCHIVE_OK)
    throw std::runtime_error(archive_error_string(writer));
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    // A trailing slash makes a folder entry with mode 0755, size 0 and no data; mode applies only
    // to files.
    bool folder = e.path.ends_with('/');
    archive_entry_set_filetype(entry, folder ? AE_IFDIR : AE_IFREG);
    archive_entry_set_perm(entry, folder ? 0755 : e.mode);
    archive_entry_set_size(entry, folder ? 0 : static_cast<la_int64_t>(e.content.size()));
    archive_write_header(writer, entry);
    if (!folder) archive_write_data(writer, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip trailer into out, so it must happen before out is returned.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::string release_archive() {
  // The script prints the same version that fixture_release gives.
  return make_tar_gz({
      {"mutagen", "#!/bin/sh\n[ \"$1\" = version ] && echo 0.18.1\n", 0755},
      {"mutagen-agents.tar.gz", "agents bundle bytes", 0644},
  });
}

laptop::MutagenRelease fixture_release(const std::string& digest, const std::string& origin) {
  laptop::MutagenRelease release;
  release.version = "0.18.1";
  release.origin = origin;
  // One row only, keyed by this build's platform, so the installer finds a digest here and nowhere
  // else.
  release.digests = {{laptop::mutagen_platform_key(), digest}};
  return release;
}

std::string fake_curl_script(const std::filesystem::path& archive, const std::filesystem::path& log) {
  // Logs each argument on its own line, then "--", then scans for -o and copies the archive to the
  // next argument; without -o it exits 2. Doubled braces are fmt escapes for literal shell braces,
  // and both paths are shell-quoted.
  return fmt::format(
      "#!/bin/sh\n"
      "for a in \"$@\"; do printf '%s\\n' \"$a\" >> {log}; done\n"
      "echo -- >> {log}\n"
      "out=''\n"
      "while [ $# -gt 0 ]; do\n"
      "  if [ \"$1\" = -o ]; then out=$2; shift; fi\n"
      "  shift\n"
      "done\n"
      "[ -n \"$out\" ] || {{ echo 'curl: no -o' >&2; exit 2; }}\n"
      "cp {archive} \"$out\"\n",
      fmt::arg("log", laptop::shell_quote(log.string())), fmt::arg("archive", laptop::shell_quote(archive.string())));
}

}  // namespace ovik::test
