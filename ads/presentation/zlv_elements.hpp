#pragma once
// The element classes of an ad's tree, as built from their dictionaries of the
// ad configuration: fields, children and assets in their slots. Showing,
// layout and updates come with each element's own screen work. Main thread,
// like the base class; built on whichever thread builds the ad.
#include "ads/presentation/zlv_button_element.hpp"
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_video.hpp"

#include <string>

namespace velquor {
namespace ads {

class ZLVBrowserControlButton : public ZLVButtonElement {
public:
    ZLVBrowserControlButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, std::int32_t position);
    const char* className() const override { return "ZLVBrowserControlButton"; }
};

class ZLVRWDXButton : public ZLVButtonElement {
public:
    ZLVRWDXButton(const nlohmann::json& dict, std::int32_t position, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVRWDXButton"; }
};

class ZLVHTML5EndCardButton : public ZLVButtonElement {
public:
    ZLVHTML5EndCardButton(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, std::int32_t position);
    const char* className() const override { return "ZLVHTML5EndCardButton"; }
};

// The HTML5 end card: buttons 41 (close) and 42 (replay), script asset 44.
class ZLVMRAIDCompanionAd : public ZLVCompanionAd {
public:
    ZLVMRAIDCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVMRAIDCompanionAd"; }
    const std::string& html5Tag() const { return html5Tag_; }

private:
    std::string html5Tag_;
    bool loadSpinnerEnabled_ = false;
    bool loadTimeoutEnabled_ = false;
    double loadTimeout_ = 0;
};

// The in-app browser: buttons 11 to 15, bar 16, glow 18.
class ZLVWebView : public ZLVAdElement {
public:
    ZLVWebView(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    const char* className() const override { return "ZLVWebView"; }
};

// The reward pop-ups; none without "dialog".
class ZLVRWDXPopup : public ZLVAdElement {
public:
    ZLVRWDXPopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad, bool pre);

protected:
    std::string labelReward_, labelFraction_, labelRgba_, labelShadowRgba_;
};

class ZLVRWDXPrePopup : public ZLVRWDXPopup {
public:
    static std::shared_ptr<ZLVRWDXPrePopup> make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ZLVRWDXPrePopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVRWDXPopup(dict, ad, true) {}
    const char* className() const override { return "ZLVRWDXPrePopup"; }
};

class ZLVRWDXPostPopup : public ZLVRWDXPopup {
public:
    static std::shared_ptr<ZLVRWDXPostPopup> make(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ZLVRWDXPostPopup(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVRWDXPopup(dict, ad, false) {}
    const char* className() const override { return "ZLVRWDXPostPopup"; }
};

}  // namespace ads
}  // namespace velquor
