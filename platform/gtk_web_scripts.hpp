#pragma once
// The engine's answer to a page's named scripts (WebViewSettings::scriptsByName):
// a script at the start of every document of the view sends the page's own
// script loads of those names to the engine's script scheme, whose handler
// answers with the view's text. Main thread.

typedef struct _WebKitWebContext WebKitWebContext;

namespace velquor {
namespace platform {

// The GObject data key under which an engine web view widget keeps its GtkWebView.
extern const char* const kWebViewKey;

// Registers the script scheme on a WebKitWebContext (once per context).
void registerScriptScheme(WebKitWebContext* context);

}  // namespace platform
}  // namespace velquor
