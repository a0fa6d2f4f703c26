// Every libsecret call of the program is in this file.
//
// libsecret's synchronous calls wait on D-Bus without a limit of their own: a session bus that
// accepts and never answers, or a stopped bus daemon, holds them for as long as the process
// lives. So every call here is libsecret's asynchronous one, completed on a main context of the
// store's own that only the store turns, through the program's one wait. A call ends when its
// answer comes, at the wait's deadline or at a stop; a call given up on is cancelled, and its
// cancellation is collected before the store returns, so that no exchange is left running.

#include "config/secret_service.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "util/cli_error.hpp"
#include "util/text.hpp"

namespace korvane::config::keychain {
namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

struct HashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

struct ListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
using ListPtr = std::unique_ptr<GList, ListFree>;

struct CharFree {
    void operator()(gchar* p) const { g_free(p); }
};
using CharPtr = std::unique_ptr<gchar, CharFree>;

// libsecret hands D-Bus errors over with the remote error name stripped from the message; the
// name is rebuilt from the error's domain and code, since callers recognise failures by it
// (org.freedesktop.DBus.Error.ServiceUnknown when no provider is running).
Error from_gerror(const GError* error) {
    if (error == nullptr) return Error::platform_failure("unknown error");
    const std::string message = util::utf8_lossy(error->message ? error->message : "");
    if (error->domain == G_DBUS_ERROR) {
        CharPtr name(g_dbus_error_encode_gerror(error));
        return Error::platform_failure(fmt::format("{}: {}", name.get(), message));
    }
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
        return Error::no_storage_access(message);
    }
    return Error::platform_failure(message);
}

HashTablePtr attributes_for(const std::string& service, const std::string& account) {
    HashTablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(table.get(), g_strdup("username"), g_strdup(account.c_str()));
    return table;
}

// How long a call given up on has to hand its cancellation back. GLib ends a cancelled exchange
// at once; the bound only keeps a call that ignores its cancellable from holding the run.
constexpr std::chrono::milliseconds kCancelGrace{500};

// An unlock may put a password prompt in front of the person, and then waits for the person, not
// for the service.
constexpr std::chrono::minutes kPromptLimit{2};

// Where the answer of one call lands. On the heap: a call that does not hand its cancellation
// back in time keeps the place (see `CallContext::run`).
struct Answer {
    ObjectPtr<GAsyncResult> result;

    static void arrived(GObject*, GAsyncResult* result, gpointer self) {
        static_cast<Answer*>(self)->result.reset(G_ASYNC_RESULT(g_object_ref(result)));
    }
};

// The store's own main context. libsecret hands every answer (and every D-Bus signal that the
// objects it made subscribe to) to the context that was the thread's default when the call
// started: this one, turned only inside `run`, so that nothing of libsecret runs at other times.
class CallContext {
  public:
    explicit CallContext(const util::Waiter& waiter)
        : waiter_(waiter), context_(g_main_context_new()), fds_(8) {}
    CallContext(const CallContext&) = delete;
    CallContext& operator=(const CallContext&) = delete;
    ~CallContext() { g_main_context_unref(context_); }

    [[nodiscard]] util::SteadyTime now() const { return waiter_.clock().now(); }

    // Starts one call with `start(cancellable, callback, data)` and turns the context until its
    // answer arrives. At the wait's deadline or at a stop the call is cancelled and the stop is
    // the outcome, whatever the call then answers.
    template <typename Start>
    KeyResult<ObjectPtr<GAsyncResult>> run(const util::Wait& wait, Start&& start) {
        if (abandoned_) return std::unexpected(Error::stopped(*abandoned_));
        auto answer = std::make_unique<Answer>();
        ObjectPtr<GCancellable> cancellable(g_cancellable_new());
        g_main_context_push_thread_default(context_);
        start(cancellable.get(), &Answer::arrived, answer.get());
        const std::optional<util::Stop> stop = turn_until(*answer, wait);
        if (stop) {
            g_cancellable_cancel(cancellable.get());
            const util::Wait grace{.deadline = util::time_after(now(), kCancelGrace)};
            if (turn_until(*answer, grace)) {
                // The call still owns the answer's place and would fill it whenever the context
                // turned again: the place is kept, and the context is never turned again.
                abandoned_ = stop;
                (void)answer.release();
            }
        }
        g_main_context_pop_thread_default(context_);
        if (stop) return std::unexpected(Error::stopped(*stop));
        return std::move(answer->result);
    }

    // Runs what is already due on the context, without waiting: what libsecret let go of hands
    // its last clean-up to the context it was made on (a D-Bus signal subscription's data is
    // freed there), and would otherwise be left undone when the context goes.
    void settle() {
        if (abandoned_) return;
        g_main_context_push_thread_default(context_);
        for (int pass = 0; pass < kSettlePasses && g_main_context_pending(context_); ++pass) {
            (void)turn(util::Wait{.deadline = now()});
        }
        g_main_context_pop_thread_default(context_);
    }

  private:
    // Enough for every clean-up one store leaves; the bound keeps a source that keeps itself
    // due from holding the run.
    static constexpr int kSettlePasses = 64;

    // Turns the context until the answer is there (none), the wait's deadline passes (a
    // time-limit stop) or a stop source stops it.
    std::optional<util::Stop> turn_until(const Answer& answer, const util::Wait& wait) {
        while (!answer.result) {
            if (auto stop = turn(wait)) return stop;
            if (answer.result) break;
            if (wait.deadline && *wait.deadline <= now()) return util::Stop::time_limit();
        }
        return std::nullopt;
    }

    // One pass of the context: waits for its descriptors, its own next timeout, the deadline or a
    // stop, then dispatches what became ready (also when a stop came, so that answers that came
    // with it are not lost).
    std::optional<util::Stop> turn(const util::Wait& outer) {
        gint priority = 0;
        (void)g_main_context_prepare(context_, &priority);
        gint timeout_ms = -1;
        gint count = 0;
        while ((count = g_main_context_query(context_, priority, &timeout_ms, fds_.data(),
                                             static_cast<gint>(fds_.size()))) >
               static_cast<gint>(fds_.size())) {
            fds_.resize(static_cast<std::size_t>(count));
        }
        util::Wait wait{.deadline = outer.deadline, .stops = outer.stops};
        if (timeout_ms >= 0) {
            const auto due = util::time_after(now(), std::chrono::milliseconds(timeout_ms));
            if (!wait.deadline || due < *wait.deadline) wait.deadline = due;
        }
        for (gint i = 0; i < count; ++i) {
            const GPollFD& polled = fds_[static_cast<std::size_t>(i)];
            if ((polled.events & G_IO_OUT) != 0) wait.fds.push_back(util::writable(polled.fd));
            if ((polled.events & G_IO_OUT) == 0 || (polled.events & (G_IO_IN | G_IO_PRI)) != 0) {
                wait.fds.push_back(util::readable(polled.fd));
            }
        }
        const util::Woken woken = waiter_.wait(wait);
        for (gint i = 0; i < count; ++i) {
            GPollFD& polled = fds_[static_cast<std::size_t>(i)];
            polled.revents = woken && woken->has(polled.fd) ? polled.events : 0;
        }
        if (g_main_context_check(context_, priority, fds_.data(), count)) {
            g_main_context_dispatch(context_);
        }
        if (!woken) return woken.error();
        return std::nullopt;
    }

    const util::Waiter& waiter_;
    GMainContext* context_;
    std::vector<GPollFD> fds_;
    std::optional<util::Stop> abandoned_;
};

class SecretServiceStore final : public SecretStore {
  public:
    explicit SecretServiceStore(const util::Waiter& waiter) : calls_(waiter) {}
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;
    ~SecretServiceStore() override {
        items_.reset();
        service_.reset();
        calls_.settle();
    }

    KeyResult<void> probe(const util::Wait& wait) override {
        SecretService* service = TRY(call(
            wait,
            [](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_service_get(SECRET_SERVICE_OPEN_SESSION, cancellable, done, data);
            },
            [](GAsyncResult* result, GError** error) {
                return secret_service_get_finish(result, error);
            }));
        service_.reset(service);
        return {};
    }

    KeyResult<std::string> lookup(const util::Wait& wait, std::string_view service,
                                  std::string_view account) override {
        util::Wait left = wait;
        auto items = TRY(search(left, service, account));
        SecretItem* item = TRY(single(items));
        if (!TRY(unlock_if_locked(left, G_DBUS_PROXY(item)))) {
            return std::unexpected(Error::no_storage_access("the item's secret is locked"));
        }
        TRY(call(
            left,
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_load_secret(item, cancellable, done, data);
            },
            [&](GAsyncResult* result, GError** error) {
                return secret_item_load_secret_finish(item, result, error);
            }));
        ValuePtr value(secret_item_get_secret(item));
        if (!value) return std::unexpected(Error::no_storage_access("the item's secret is locked"));
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        std::string secret(data, length);
        if (!util::is_valid_utf8(secret)) return std::unexpected(Error::bad_encoding());
        return secret;
    }

    KeyResult<void> store(const util::Wait& wait, std::string_view service,
                          std::string_view account, std::string_view secret) override {
        util::Wait left = wait;
        auto items = TRY(search(left, service, account));
        ValuePtr value(
            secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
        if (!items.empty()) {
            // Replacing the secret of an item keeps its identity: one entry, never two. Other
            // items with the same attributes (another client's, under another schema) would make
            // every later read ambiguous, so they go, but only once the new secret is stored.
            SecretItem* item = items.front();
            TRY(unlock_if_locked(left, G_DBUS_PROXY(item)));
            TRY(call(
                left,
                [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                    secret_item_set_secret(item, value.get(), cancellable, done, data);
                },
                [&](GAsyncResult* result, GError** error) {
                    return secret_item_set_secret_finish(item, result, error);
                }));
            for (std::size_t i = 1; i < items.size(); ++i) TRY(remove(left, items[i]));
            return {};
        }
        auto collection = TRY(default_collection(left));
        const std::string service_text(service);
        const std::string account_text(account);
        auto attributes = attributes_for(service_text, account_text);
        const std::string label = fmt::format("{} {}", service, account);
        ObjectPtr<SecretItem> created(TRY(call(
            left,
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_create(collection.get(), nullptr, attributes.get(), label.c_str(),
                                   value.get(), SECRET_ITEM_CREATE_REPLACE, cancellable, done,
                                   data);
            },
            [](GAsyncResult* result, GError** error) {
                return secret_item_create_finish(result, error);
            })));
        return {};
    }

    KeyResult<void> erase(const util::Wait& wait, std::string_view service,
                          std::string_view account) override {
        util::Wait left = wait;
        auto items = TRY(search(left, service, account));
        if (items.empty()) return std::unexpected(Error::no_entry());
        // Every item that matches goes: one left behind would still answer for the entry.
        for (SecretItem* item : items) TRY(remove(left, item));
        return {};
    }

  private:
    // Runs one call and reads its answer with `finish(result, &error)`, which gives what the
    // call made (an object or TRUE), or nothing and the error.
    template <typename Start, typename Finish>
    auto call(const util::Wait& wait, Start&& start, Finish&& finish)
        -> KeyResult<decltype(finish(nullptr, nullptr))> {
        auto answer = TRY(calls_.run(wait, std::forward<Start>(start)));
        GError* raw = nullptr;
        auto made = finish(answer.get(), &raw);
        ErrorPtr error(raw);
        if (error || !made) return std::unexpected(from_gerror(error.get()));
        return made;
    }

    // Every item with both attributes, in any collection, locked or not.
    KeyResult<std::vector<SecretItem*>> search(const util::Wait& wait, std::string_view service,
                                               std::string_view account) {
        const std::string service_text(service);
        const std::string account_text(account);
        auto attributes = attributes_for(service_text, account_text);
        auto answer = TRY(calls_.run(
            wait, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_service_search(service_.get(), nullptr, attributes.get(), SECRET_SEARCH_ALL,
                                      cancellable, done, data);
            }));
        GError* raw = nullptr;
        GList* found = secret_service_search_finish(service_.get(), answer.get(), &raw);
        ErrorPtr error(raw);
        if (error) return std::unexpected(from_gerror(error.get()));
        items_.reset(found);
        std::vector<SecretItem*> items;
        for (GList* l = found; l != nullptr; l = l->next) items.push_back(SECRET_ITEM(l->data));
        return items;
    }

    // Unlocks an item or a collection that is locked; whether it is unlocked now (a person may
    // dismiss the prompt). The service may ask the person for the keyring's password meanwhile:
    // the unlock has the prompt's time of its own, and the rest of the call keeps what it had
    // left.
    KeyResult<bool> unlock_if_locked(util::Wait& wait, GDBusProxy* object) {
        const bool locked = SECRET_IS_ITEM(object)
                                ? secret_item_get_locked(SECRET_ITEM(object))
                                : secret_collection_get_locked(SECRET_COLLECTION(object));
        if (!locked) return true;
        const util::SteadyTime started = calls_.now();
        util::Wait prompt = wait;
        prompt.deadline = util::time_after(started, kPromptLimit);
        GList* objects = g_list_append(nullptr, object);
        auto answer = calls_.run(
            prompt, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_service_unlock(service_.get(), objects, cancellable, done, data);
            });
        g_list_free(objects);
        if (wait.deadline) {
            wait.deadline = util::time_after(
                *wait.deadline,
                std::chrono::ceil<std::chrono::milliseconds>(calls_.now() - started));
        }
        if (!answer) {
            const auto& stop = answer.error().stop;
            if (stop && stop->is_time_limit()) {
                return std::unexpected(Error::no_storage_access("the keyring was not unlocked"));
            }
            return std::unexpected(std::move(answer.error()));
        }
        GList* unlocked = nullptr;
        GError* raw = nullptr;
        const gint count =
            secret_service_unlock_finish(service_.get(), answer->get(), &unlocked, &raw);
        g_list_free_full(unlocked, g_object_unref);
        ErrorPtr error(raw);
        if (error) return std::unexpected(from_gerror(error.get()));
        return count > 0;
    }

    // Deletes one item, unlocking it first when it is locked.
    KeyResult<void> remove(util::Wait& wait, SecretItem* item) {
        TRY(unlock_if_locked(wait, G_DBUS_PROXY(item)));
        TRY(call(
            wait,
            [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_item_delete(item, cancellable, done, data);
            },
            [&](GAsyncResult* result, GError** error) {
                return secret_item_delete_finish(item, result, error);
            }));
        return {};
    }

    static Error ambiguous(const std::vector<SecretItem*>& items) {
        std::string list;
        for (SecretItem* item : items) {
            if (!list.empty()) list += ", ";
            list += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
        }
        return Error::ambiguous(items.size(), "[" + list + "]");
    }

    static KeyResult<SecretItem*> single(const std::vector<SecretItem*>& items) {
        if (items.empty()) return std::unexpected(Error::no_entry());
        if (items.size() > 1) return std::unexpected(ambiguous(items));
        return items.front();
    }

    KeyResult<ObjectPtr<SecretCollection>> default_collection(util::Wait& wait) {
        auto answer = TRY(calls_.run(
            wait, [&](GCancellable* cancellable, GAsyncReadyCallback done, gpointer data) {
                secret_collection_for_alias(service_.get(), SECRET_COLLECTION_DEFAULT,
                                            SECRET_COLLECTION_NONE, cancellable, done, data);
            }));
        GError* raw = nullptr;
        ObjectPtr<SecretCollection> collection(
            secret_collection_for_alias_finish(answer.get(), &raw));
        ErrorPtr error(raw);
        if (error) return std::unexpected(from_gerror(error.get()));
        if (!collection) return std::unexpected(Error::no_default_collection());
        TRY(unlock_if_locked(wait, G_DBUS_PROXY(collection.get())));
        if (secret_collection_get_locked(collection.get())) {
            return std::unexpected(Error::no_storage_access("the default collection is locked"));
        }
        return collection;
    }

    // Declared first, so that it outlives every object libsecret made through it.
    CallContext calls_;
    ObjectPtr<SecretService> service_;
    ListPtr items_;  // keeps the items of the last search alive while they are used
};

}  // namespace

}  // namespace korvane::config::keychain

korvane::config::keychain::SecretStore* korvane_make_secret_service_store(
    const korvane::util::Waiter* waiter) {
    return new korvane::config::keychain::SecretServiceStore(*waiter);
}
