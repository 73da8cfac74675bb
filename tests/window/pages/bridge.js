// The test pages' side of the app's bridge: one hidden frame per message, so that
// several messages sent in one task all arrive, in order.
var ios_result = "";
var seen = [];      // what the page received: player events, callbacks
var loadedAt = Date.now();

function bridge(parts) {
  var frame = document.createElement("iframe");
  frame.style.display = "none";
  frame.src = "objc:*" + parts.map(encodeURIComponent).join(":*");
  document.body.appendChild(frame);
  setTimeout(function () { frame.remove(); }, 2000);
}

// Calls then() once test() holds, looking every 10 ms.
function when(test, then) {
  if (test()) { then(); return; }
  setTimeout(function () { when(test, then); }, 10);
}

function onPlayer(type, name, value) { seen.push(name + ":" + value); }
function onCallback(name, body) { seen.push(name + "=" + body); }
