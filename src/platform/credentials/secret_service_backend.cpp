// The production credential backend: the Secret Service (gnome-keyring and the like) through
// libsecret. An entry is an item of the default collection with the attributes "service" and
// "entry"; its label is the entry name, a full stop and the service. libsecret's synchronous calls
// run their own main context, so any thread may call.
#include <libsecret/secret.h>

#include <string>

#include "platform/credentials/credential_store.h"
#include "platform/credentials/texts.h"

namespace till::credentials {
namespace {

// One static schema serves all calls. The flag makes libsecret match on the attributes alone and
// ignore the schema name, so service and entry together identify an item. The attribute with a
// null name ends the list.
const SecretSchema* schema() {
  static const SecretSchema s = {"kz.velmor.revor.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of the error: the message is copied into the text before the error is freed, so
// callers must not use the error afterwards. A null error or message gives "unknown" after the
// prefix.
std::string take_message(GError* error, const char* prefix) {
  std::string text = std::string(prefix) + (error && error->message ? error->message : "unknown");
  if (error) g_error_free(error);
  return text;
}

class SecretServiceBackend : public CredentialBackend {
 public:
  Status open(std::string_view, std::string_view) override {
    GError* error = nullptr;
    // Reaching the service is the whole check and the entry is ignored, so success does not mean
    // that the entry exists or that its collection is unlocked.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return fail(take_message(error, texts::kNoAccess));
    // The call handed over a reference, which is released here because the service object was
    // needed only as proof of access.
    g_object_unref(service);
    return {};
  }

  Result<std::optional<SecretBytes>> read(std::string_view service,
                                          std::string_view entry) override {
    // A string_view need not end in a null character, so both names are copied into strings for
    // the C calls.
    std::string s(service), e(entry);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            s.c_str(), "entry", e.c_str(), nullptr);
    // A null value means either failure or no such item, so the error is checked first; only a
    // null without an error is reported as absent.
    if (error) return fail(take_message(error, texts::kPlatformFailure));
    if (!value) return std::optional<SecretBytes>{};
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The data belongs to the value and is valid only until the unref below, so the bytes are
    // taken first, with the explicit length because binary data may contain zeros.
    SecretBytes bytes(reinterpret_cast<const std::uint8_t*>(data), length);
    secret_value_unref(value);
    return std::optional<SecretBytes>{std::move(bytes)};
  }

  Status write(std::string_view service, std::string_view entry,
               const SecretString& text) override {
    std::string s(service), e(entry);
    std::string label = e + "." + s;
    GError* error = nullptr;
    // An item with the same attributes is replaced, which gives the create-or-replace rule without
    // a lookup. The label is only for display and plays no part in matching. The last nullptr ends
    // the variable list of attribute pairs.
    gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                 text.c_str(), nullptr, &error, "service",
                                                 s.c_str(), "entry", e.c_str(), nullptr);
    if (!stored) return fail(take_message(error, texts::kPlatformFailure));
    return {};
  }

  Result<bool> remove(std::string_view service, std::string_view entry) override {
    std::string s(service), e(entry);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(),
                                                  "entry", e.c_str(), nullptr);
    // Clearing returns FALSE both on failure and when nothing matched, so the error decides first
    // and the remaining FALSE means the entry was absent.
    if (error) return fail(take_message(error, texts::kPlatformFailure));
    return removed != FALSE;
  }
};

}  // namespace

// The backend holds no state and building it contacts nothing; an unreachable service shows up at
// the first operation.
std::shared_ptr<CredentialBackend> make_secret_service_backend() {
  return std::make_shared<SecretServiceBackend>();
}

}  // namespace till::credentials
