#pragma once
// ZLVViewElement: one piece of a full-screen ad (the ad itself included). It
// keeps child elements and cached assets under small integer slot keys, apart,
// and offers the uniform operations the ad drives without knowing the class.
// Elements hold their ad weakly (the ad owns its tree). Owned by the main
// thread for showing; readiness is asked on the core's worker thread (the tree
// is fixed once built, asset readiness is atomic).
#include "ads/core/zlv_asset.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace platform {
class View;
}
namespace ads {

class ZLVAd;

class ZLVViewElement {
public:
    ZLVViewElement() = default;
    virtual ~ZLVViewElement() = default;
    ZLVViewElement(const ZLVViewElement&) = delete;
    ZLVViewElement& operator=(const ZLVViewElement&) = delete;

    virtual const char* className() const { return "ZLVViewElement"; }

    // Every child, then every asset, ready; stops at the first that is not.
    virtual bool ready() const;
    virtual void layout(platform::View* container);
    virtual bool show(platform::View* container);
    virtual void update(platform::View* container);
    virtual void setAlpha(double alpha);
    virtual void setVisible(bool visible);
    virtual void setUserInteractionEnabled(bool enabled);
    virtual void dereference();
    virtual void reset();

    std::vector<std::shared_ptr<ZLVViewElement>> children() const;
    std::shared_ptr<ZLVViewElement> getChild(std::int64_t key) const;
    void setChild(std::shared_ptr<ZLVViewElement> child, std::int64_t key);  // nothing: unchanged
    std::vector<std::shared_ptr<ZLVAsset>> assets() const;
    std::shared_ptr<ZLVAsset> getAsset(std::int64_t key) const;
    void setAsset(std::shared_ptr<ZLVAsset> asset, std::int64_t key);  // nothing: unchanged

    void setChildrenAlpha(double alpha);
    bool showChildren(platform::View* container);
    void layoutChildren(platform::View* container);
    void updateChildren(platform::View* container);
    void setChildrenUserInteractionEnabled(bool enabled);

    bool userInteractionEnabled() const { return userInteractionEnabled_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    std::int32_t scale() const { return scale_; }

    // The tree below this element, one line per slot: "<slot> <class>" for a
    // child, "<slot> asset <url> ready|missing" for an asset, indented by depth.
    std::string dumpTree(int depth = 0) const;

protected:
    // Reads "width", "height", "scale" of the element's dictionary.
    void readSize(const nlohmann::json& dict);
    // Stores the asset manager's asset for (url, last-modified) of `dict` in `key`;
    // no url (or no core) stores nothing.
    void addAssetFrom(const std::shared_ptr<ZLVAd>& ad, const nlohmann::json& dict, const char* urlKey,
                      const char* lastModifiedKey, std::int64_t key);

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t scale_ = 0;

private:
    std::map<std::int64_t, std::shared_ptr<ZLVViewElement>> children_;
    std::map<std::int64_t, std::shared_ptr<ZLVAsset>> assets_;
    bool userInteractionEnabled_ = true;
};

// An element that belongs to one ad, held weakly.
class ZLVAdElement : public ZLVViewElement {
public:
    explicit ZLVAdElement(const std::shared_ptr<ZLVAd>& ad) : ad_(ad) {}
    std::shared_ptr<ZLVAd> ad() const { return ad_.lock(); }
    void setAd(const std::shared_ptr<ZLVAd>& ad) { ad_ = ad; }

private:
    std::weak_ptr<ZLVAd> ad_;
};

}  // namespace ads
}  // namespace velquor
