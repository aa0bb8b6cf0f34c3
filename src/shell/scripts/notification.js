// Desktop notifications for page scripts: attaches itself to the command bridge's global object
// as "notification", and only when that object is there.
(function () {
  "use strict";
  var bridge = window.__PELMORA__;
  if (!bridge || typeof bridge.invoke !== "function" || bridge.notification) return;

  function call(command, args) {
    return bridge.invoke("plugin:notification|" + command, args || {});
  }

  var notification = Object.freeze({
    isPermissionGranted: function () {
      return call("is_permission_granted");
    },
    requestPermission: function () {
      return call("request_permission");
    },
    // A text is taken as the title.
    sendNotification: function (options) {
      if (typeof options === "string") options = { title: options };
      return call("notify", { options: options || {} });
    },
  });

  try {
    Object.defineProperty(bridge, "notification", { value: notification, enumerable: true });
  } catch (e) {
    // A sealed bridge object keeps its own members.
  }
})();
