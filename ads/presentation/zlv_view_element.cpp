/*
 * Gives the base behaviour shared by the elements of a full-screen ad. Child elements and assets
 * each sit in a map keyed by slot, and most operations walk the children in ascending key order.
 * ready also checks the assets and dereference reaches both maps, while reset reaches only the
 * children. Subclasses fill the maps in their constructors through setChild and addAssetFrom, and
 * call the children helpers from their own overrides.
 */
#include "ads/presentation/zlv_view_element.hpp"

#include "ads/core/zlv_asset_manager.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"

namespace velquor {
namespace ads {

bool ZLVViewElement::ready() const {
    // Children are checked before assets, each in key order. The first one that is not ready ends
    // the check.
    for (const auto& [key, child] : children_)
        if (!child->ready()) return false;
    for (const auto& [key, asset] : assets_)
        if (!asset->ready()) return false;
    return true;
}

void ZLVViewElement::layout(platform::View* container) { layoutChildren(container); }
bool ZLVViewElement::show(platform::View* container) { return showChildren(container); }
void ZLVViewElement::update(platform::View* container) { updateChildren(container); }
// These do nothing in the base class. Subclasses that own views override them.
void ZLVViewElement::setAlpha(double) {}
void ZLVViewElement::setVisible(bool) {}

void ZLVViewElement::setUserInteractionEnabled(bool enabled) {
    // The flag is stored here and the same value is passed down to every child.
    userInteractionEnabled_ = enabled;
    setChildrenUserInteractionEnabled(enabled);
}

void ZLVViewElement::dereference() {
    for (const auto& [key, child] : children_) child->dereference();
    for (const auto& [key, asset] : assets_) asset->dereference();
}

void ZLVViewElement::reset() {
    // Only children are reset, and the assets stay held.
    for (const auto& [key, child] : children_) child->reset();
}

std::vector<std::shared_ptr<ZLVViewElement>> ZLVViewElement::children() const {
    std::vector<std::shared_ptr<ZLVViewElement>> out;
    for (const auto& [key, child] : children_) out.push_back(child);
    return out;
}

std::shared_ptr<ZLVViewElement> ZLVViewElement::getChild(std::int64_t key) const {
    auto it = children_.find(key);
    return it == children_.end() ? nullptr : it->second;
}

void ZLVViewElement::setChild(std::shared_ptr<ZLVViewElement> child, std::int64_t key) {
    // A null child leaves the slot as it was, so an earlier child under that key survives. A
    // non-null child replaces it.
    if (child) children_[key] = std::move(child);
}

std::vector<std::shared_ptr<ZLVAsset>> ZLVViewElement::assets() const {
    std::vector<std::shared_ptr<ZLVAsset>> out;
    for (const auto& [key, asset] : assets_) out.push_back(asset);
    return out;
}

std::shared_ptr<ZLVAsset> ZLVViewElement::getAsset(std::int64_t key) const {
    auto it = assets_.find(key);
    return it == assets_.end() ? nullptr : it->second;
}

void ZLVViewElement::setAsset(std::shared_ptr<ZLVAsset> asset, std::int64_t key) {
    if (asset) assets_[key] = std::move(asset);
}

void ZLVViewElement::setChildrenAlpha(double alpha) {
    for (const auto& [key, child] : children_) child->setAlpha(alpha);
}

bool ZLVViewElement::showChildren(platform::View* container) {
    // Stops at the first child that returns false, which leaves the later children unshown.
    for (const auto& [key, child] : children_)
        if (!child->show(container)) return false;
    return true;
}

void ZLVViewElement::layoutChildren(platform::View* container) {
    for (const auto& [key, child] : children_) child->layout(container);
}

void ZLVViewElement::updateChildren(platform::View* container) {
    for (const auto& [key, child] : children_) child->update(container);
}

void ZLVViewElement::setChildrenUserInteractionEnabled(bool enabled) {
    for (const auto& [key, child] : children_) child->setUserInteractionEnabled(enabled);
}

std::string ZLVViewElement::dumpTree(int depth) const {
    const std::string indent(static_cast<std::size_t>(depth) * 2, ' ');
    std::string out;
    // At each level the assets are listed before the children, and each child's subtree follows
    // its own line one level deeper.
    for (const auto& [key, asset] : assets_)
        out += indent + std::to_string(key) + " asset " + asset->url() + (asset->ready() ? " ready" : " missing") +
               "\n";
    for (const auto& [key, child] : children_) {
        out += indent + std::to_string(key) + " " + child->className() + "\n";
        out += child->dumpTree(depth + 1);
    }
    return out;
}

void ZLVViewElement::readSize(const nlohmann::json& dict) {
    // Each value is taken as jread::int32 returns it. Nothing here checks for zero.
    width_ = jread::int32(dict, "width");
    height_ = jread::int32(dict, "height");
    scale_ = jread::int32(dict, "scale");
}

void ZLVViewElement::addAssetFrom(const std::shared_ptr<ZLVAd>& ad, const nlohmann::json& dict, const char* urlKey,
                                  const char* lastModifiedKey, std::int64_t key) {
    auto url = jread::text(dict, urlKey);
    // A missing ad, a missing url key or an empty url stores nothing, and so does a core without
    // an asset manager.
    if (!ad || !url || url->empty()) return;
    auto manager = ad->core().assetManager();
    if (!manager) return;
    // The last-modified value is passed on as the optional that jread::text returns, so it may be
    // absent.
    setAsset(manager->addAsset(*url, jread::text(dict, lastModifiedKey)), key);
}

}  // namespace ads
}  // namespace velquor
