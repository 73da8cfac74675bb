#pragma once
// The in-app store sheet: a controller that shows one product of the store over
// the app, loaded from parameters naming it; the user closes it, and its
// finish handler hears that (the presenter then takes it away). The store
// service says whether the platform has the sheet at all and makes sheets. The
// headless service answers loads as scripted, on a later turn of the current
// run loop, and tests close a sheet with finish(). Main thread.
#include "platform/view_controller.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

// The parameter naming the product by its store item identifier.
extern const char* const kStoreItemIdentifierKey;

class StoreSheet : public ViewController {
public:
    using Parameters = std::map<std::string, std::string>;
    // loaded, and the error's text when there was one.
    using LoadDone = std::function<void(bool loaded, const std::string& error)>;

    virtual void loadProduct(Parameters parameters, LoadDone done) = 0;
    const Parameters& parameters() const { return parameters_; }
    // Heard when the user closed the sheet.
    std::function<void(StoreSheet&)> onFinish;

protected:
    Parameters parameters_;
};

class StoreService {
public:
    virtual ~StoreService() = default;
    virtual bool sheetAvailable() const = 0;
    // Null when the sheet is not available.
    virtual std::shared_ptr<StoreSheet> makeSheet() = 0;
};

class HeadlessStoreSheet : public StoreSheet {
public:
    HeadlessStoreSheet(bool loads, std::string error) : loads_(loads), error_(std::move(error)) {}
    void loadProduct(Parameters parameters, LoadDone done) override;
    // The user closes the sheet.
    void finish();
    bool loadAsked() const { return loadAsked_; }

private:
    bool loads_;
    std::string error_;
    bool loadAsked_ = false;
};

class HeadlessStoreService : public StoreService {
public:
    bool sheetAvailable() const override { return available_; }
    std::shared_ptr<StoreSheet> makeSheet() override;

    void setAvailable(bool available) { available_ = available; }
    // How the following loads end: loaded, or not with the error's text.
    void scriptLoad(bool loads, std::string error = {}) {
        loads_ = loads;
        error_ = std::move(error);
    }
    const std::vector<std::shared_ptr<HeadlessStoreSheet>>& sheets() const { return sheets_; }

private:
    bool available_ = true;
    bool loads_ = true;
    std::string error_;
    std::vector<std::shared_ptr<HeadlessStoreSheet>> sheets_;
};

}  // namespace platform
}  // namespace velquor
