// In-page stand-in for the native side, the source of one function
// expression: given a table, it answers like the native transport and records
// every call in window.__fake.calls. An entry is {ok: value}, {error: text},
// {hold: true} (answered later through __fake.release) or a list of entries
// used in turn, the last one repeating.
(function (table) {
  const fake = { calls: [], table, held: {} };
  window.__fake = fake;
  const toAnswer = (entry) =>
    Object.prototype.hasOwnProperty.call(entry, "error")
      ? { ok: false, body: JSON.stringify(entry.error) }
      : { ok: true, body: JSON.stringify(entry.ok === undefined ? null : entry.ok) };
  fake.release = (name, entry) => {
    const waiting = fake.held[name] || [];
    if (!waiting.length) throw new Error("nothing held for " + name);
    waiting.shift()(toAnswer(entry));
  };
  return {
    invoke(name, body) {
      const args = typeof body === "string" ? JSON.parse(body) : body;
      fake.calls.push({ name, args });
      let entry = fake.table[name];
      if (Array.isArray(entry)) entry = entry.length > 1 ? entry.shift() : entry[0];
      if (entry === undefined) entry = { error: "Command " + name + " not found" };
      if (entry.hold) {
        return new Promise((resolve) => (fake.held[name] = fake.held[name] || []).push(resolve));
      }
      return Promise.resolve(toAnswer(entry));
    },
  };
})
