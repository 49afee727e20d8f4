// What the emulator launchers share: their command-line options, and serving a package's
// express app on 127.0.0.1 with the "listening on" line the tests and `make run` wait for.
"use strict";

// The value after `name` on the command line, or `fallback`.
function argument(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

// Serves the app `appPromise` resolves to on 127.0.0.1:`port` (0: a free port), prints
// "listening on http://127.0.0.1:PORT" once it accepts requests, and stops on SIGTERM or
// SIGINT. `onListening(port)` runs before the line is printed (when it returns a promise, the
// line waits for it); `onStopped()` after the server closed, before the exit. Any failure ends
// the process with 1, prefixed by `label`.
function serve(label, appPromise, port, { onListening = () => {}, onStopped = () => {} } = {}) {
  const fail = (error) => {
    process.stderr.write(`${label}: ${error.stack || error}\n`);
    process.exit(1);
  };
  appPromise
    .then((app) => {
      const server = app.listen(port, "127.0.0.1", () => {
        const actual = server.address().port;
        Promise.resolve()
          .then(() => onListening(actual))
          .then(() => process.stdout.write(`listening on http://127.0.0.1:${actual}\n`))
          .catch(fail);
      });
      server.on("error", (error) => fail(error.message));
      const stop = () => {
        server.close(() => {
          onStopped();
          process.exit(0);
        });
        // Kept-alive connections would hold the close back.
        server.closeAllConnections();
      };
      process.on("SIGTERM", stop);
      process.on("SIGINT", stop);
    })
    .catch(fail);
}

module.exports = { argument, serve };
