#include "config/secret_service.hpp"
#include "util/module.hpp"

namespace korvane::config::keychain {
namespace {

// Stands in for the Secret Service when its module cannot be loaded, so that the failure is
// reported like any other unavailable keychain.
class UnavailableStore final : public SecretStore {
  public:
    explicit UnavailableStore(std::string why) : why_(std::move(why)) {}
    KeyResult<void> probe(const util::Wait&) override { return fail(); }
    KeyResult<std::string> lookup(const util::Wait&, std::string_view, std::string_view) override {
        return fail();
    }
    KeyResult<void> store(const util::Wait&, std::string_view, std::string_view,
                          std::string_view) override {
        return fail();
    }
    KeyResult<void> erase(const util::Wait&, std::string_view, std::string_view) override {
        return fail();
    }

  private:
    std::unexpected<Error> fail() const { return std::unexpected(Error::no_storage_access(why_)); }
    std::string why_;
};

}  // namespace

std::unique_ptr<SecretStore> make_secret_service_store(const util::Waiter& waiter) {
    auto entry = util::module_entry<decltype(korvane_make_secret_service_store)>(
        "korvane-keychain.so", "korvane_make_secret_service_store");
    if (!entry) return std::make_unique<UnavailableStore>(entry.error());
    return std::unique_ptr<SecretStore>((*entry)(&waiter));
}

}  // namespace korvane::config::keychain
