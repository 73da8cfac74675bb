/*
 * Serves a view's named scripts to its pages. applyScripts installs a script that runs at the
 * start of every document in every frame and rewrites a script element's address to the script
 * scheme when the address's last path segment, without query or fragment and in lower case, is one
 * of the view's names. answerScript then finds the GtkWebView through the widget's kWebViewKey
 * data and answers with that name's text, or with a not-found error. registerScriptScheme must run
 * on the context before any view uses it.
 */
#include "platform/gtk_web_scripts.hpp"

#include "platform/gtk_web_view.hpp"

#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <string>

namespace velquor {
namespace platform {

// The GtkWebView constructor sets this key and its destructor clears it, so a request arriving
// after the view is gone finds no owner and gets the not-found error.
const char* const kWebViewKey = "vq-web-view";

namespace {

// Runs before the page's own scripts in every frame: a script element whose
// address (set through `src` or setAttribute) ends in one of the names loads
// from the script scheme instead. Markup the engine parses keeps its addresses.
const char* const kRedirectScript = R"JS(
(function () {
  var names = %NAMES%;
  function swap(value) {
    var text = String(value);
    var path = text.split(/[?#]/)[0];
    var name = path.substring(path.lastIndexOf('/') + 1).toLowerCase();
    return names.indexOf(name) >= 0 ? '%SCHEME%://script/' + name : value;
  }
  var proto = HTMLScriptElement.prototype;
  var source = Object.getOwnPropertyDescriptor(proto, 'src');
  Object.defineProperty(proto, 'src', {
    configurable: true, enumerable: source.enumerable, get: source.get,
    set: function (value) { source.set.call(this, swap(value)); }
  });
  var setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (this instanceof HTMLScriptElement && String(name).toLowerCase() === 'src') value = swap(value);
    return setAttribute.call(this, name, value);
  };
})();
)JS";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so text in `to` that contains `from` is not
    // replaced again.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

void answerScript(WebKitURISchemeRequest* request, gpointer) {
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    auto* owner = view ? static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), kWebViewKey)) : nullptr;
    std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "";
    // Keeps what follows the last slash: the path "/lib/app.js" gives "app.js", and a path without
    // a slash is kept whole.
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // Lowercased as the injected script lowercases it, so only map keys in lower case can be
    // found.
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string* text = nullptr;
    if (owner) {
        auto found = owner->settings.scriptsByName.find(name);
        if (found != owner->settings.scriptsByName.end()) text = &found->second;
    }
    if (!text) {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such script"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    gsize length = text->size();
    // The stream frees its own copy of the text with g_free, so the answer does not depend on the
    // map's string after this call.
    auto stream = adoptGRef(g_memory_input_stream_new_from_data(g_memdup2(text->data(), length), length, g_free));
    webkit_uri_scheme_request_finish(request, stream.get(), static_cast<gint64>(length), "text/javascript");
}

}  // namespace

void registerScriptScheme(WebKitWebContext* web) {
    webkit_web_context_register_uri_scheme(web, GtkWebEngine::kScriptScheme, answerScript, nullptr, nullptr);
    // Pages over https may load it too.
    webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web),
                                                          GtkWebEngine::kScriptScheme);
}

void GtkWebView::applyScripts() {
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(WEBKIT_WEB_VIEW(widget_.get()));
    // Every user script goes first, so an emptied map leaves no redirect behind and repeated calls
    // from applySettings never stack copies.
    webkit_user_content_manager_remove_all_scripts(content);
    if (settings.scriptsByName.empty()) return;
    nlohmann::json names = nlohmann::json::array();
    for (const auto& entry : settings.scriptsByName) names.push_back(entry.first);
    // The JSON dump gives a valid script array literal with each name escaped, e.g.
    // ["a.js","b.js"].
    std::string source = replaceAll(kRedirectScript, "%NAMES%", names.dump());
    source = replaceAll(source, "%SCHEME%", GtkWebEngine::kScriptScheme);
    CPtr<WebKitUserScript, webkit_user_script_unref> script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content, script.get());
}

}  // namespace platform
}  // namespace velquor
