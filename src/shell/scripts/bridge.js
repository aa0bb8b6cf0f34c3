// The shell's script interface. Evaluated before any script of the page, in top-level documents
// only; its value receives the native entry, which stays inside this closure.
(function (post) {
  "use strict";

  // Taken now, so that a page replacing them later cannot change how calls are sent.
  const PromiseType = Promise;
  const stringify = JSON.stringify;
  const toText = String;
  const defineProperty = Object.defineProperty;

  function invoke(command, args) {
    return new PromiseType(function (resolve, reject) {
      // No arguments means an empty object; a value JSON cannot write becomes null, which the
      // shell's argument reader refuses.
      const json = args === undefined ? "{}" : stringify(args);
      // The name goes as JSON too, so that every character of it arrives, U+0000 included. A lone
      // surrogate, which UTF-8 cannot carry, goes as an escape that the shell refuses as unreadable.
      post(stringify(toText(command)), json === undefined ? "null" : json, resolve, reject);
    });
  }

  const api = {};
  defineProperty(api, "invoke", { value: invoke, enumerable: true });
  defineProperty(window, "__PELMORA__", { value: api, enumerable: true });
})
