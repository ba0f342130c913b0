#include "platform/Keychain.h"

#include "platform/LoadableModule.h"

// GLib's headers use the word Qt defines as a keyword macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>

namespace parvel {
namespace {

// The secret store's library, and the GLib I/O stack under it, are opened the first time a
// secret is read or written rather than when the program starts.
#define PARVEL_SECRET_FUNCTION(member, name)                                                       \
    decltype(&::name) member = library.function<decltype(::name)>(#name)
struct SecretLibrary {
    SystemLibrary library{"libsecret-1.so.0"};
    PARVEL_SECRET_FUNCTION(lookup, secret_password_lookup_binary_sync);
    PARVEL_SECRET_FUNCTION(store, secret_password_store_binary_sync);
    PARVEL_SECRET_FUNCTION(clear, secret_password_clear_sync);
    PARVEL_SECRET_FUNCTION(newValue, secret_value_new);
    PARVEL_SECRET_FUNCTION(valueBytes, secret_value_get);
    PARVEL_SECRET_FUNCTION(unrefValue, secret_value_unref);
    // From GIO, which the library brings along.
    PARVEL_SECRET_FUNCTION(dbusErrorQuark, g_dbus_error_quark);
    PARVEL_SECRET_FUNCTION(ioErrorQuark, g_io_error_quark);

    bool isComplete() const
    {
        return lookup && store && clear && newValue && valueBytes && unrefValue && dbusErrorQuark &&
               ioErrorQuark;
    }
};
#undef PARVEL_SECRET_FUNCTION

const SecretLibrary& secrets()
{
    static const SecretLibrary library;
    return library;
}

// Items carry the service and the account as attributes, like any generic password of the
// desktop's secret store.
const SecretSchema& itemSchema()
{
    static const SecretSchema schema = {
        "com.ambrel.pdf.Password",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return schema;
}

// Without a session bus GLib would try to launch one; there is simply no store then.
bool hasSessionBus()
{
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && QFileInfo::exists(QString::fromLocal8Bit(runtime) + "/bus");
}

KeychainBackend::Outcome outcomeOf(GError* error)
{
    const GQuark dbus = secrets().dbusErrorQuark();
    const GQuark io = secrets().ioErrorQuark();
    const bool noService = g_error_matches(error, dbus, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(error, dbus, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                           g_error_matches(error, dbus, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) ||
                           g_error_matches(error, dbus, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
                           g_error_matches(error, io, G_IO_ERROR_NOT_FOUND) ||
                           g_error_matches(error, io, G_IO_ERROR_CONNECTION_REFUSED);
    g_error_free(error);
    return noService ? KeychainBackend::Outcome::noService : KeychainBackend::Outcome::failed;
}

class SecretServiceBackend final : public KeychainBackend {
public:
    Read read(const QString& service, const QString& account) override
    {
        // Without a bus there is no store to ask, and its library isn't even loaded.
        if (!hasSessionBus())
            return {Outcome::noService, std::nullopt};
        const SecretLibrary& lib = secrets();
        if (!lib.isComplete())
            return {Outcome::noService, std::nullopt};
        GError* error = nullptr;
        SecretValue* value =
            lib.lookup(&itemSchema(), nullptr, &error, "service", service.toUtf8().constData(),
                       "account", account.toUtf8().constData(), nullptr);
        if (error)
            return {outcomeOf(error), std::nullopt};
        if (!value)
            return {Outcome::absent, std::nullopt};
        gsize length = 0;
        const gchar* bytes = lib.valueBytes(value, &length);
        Read result{Outcome::done, QByteArray(bytes, qsizetype(length))};
        lib.unrefValue(value);
        return result;
    }

    Outcome write(const QString& service, const QString& account, const QByteArray& value) override
    {
        if (!hasSessionBus())
            return Outcome::noService;
        const SecretLibrary& lib = secrets();
        if (!lib.isComplete())
            return Outcome::noService;
        SecretValue* secret = lib.newValue(value.constData(), value.size(), "text/plain");
        const QByteArray label = (service + QLatin1Char(' ') + account).toUtf8();
        GError* error = nullptr;
        // Storing under the same attributes replaces the item in one step, so no moment passes
        // with nothing stored.
        lib.store(&itemSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret, nullptr,
                  &error, "service", service.toUtf8().constData(), "account",
                  account.toUtf8().constData(), nullptr);
        lib.unrefValue(secret);
        return error ? outcomeOf(error) : Outcome::done;
    }

    Outcome remove(const QString& service, const QString& account) override
    {
        if (!hasSessionBus())
            return Outcome::noService;
        const SecretLibrary& lib = secrets();
        if (!lib.isComplete())
            return Outcome::noService;
        GError* error = nullptr;
        lib.clear(&itemSchema(), nullptr, &error, "service", service.toUtf8().constData(),
                  "account", account.toUtf8().constData(), nullptr);
        return error ? outcomeOf(error) : Outcome::done;
    }
};

struct Store {
    std::mutex mutex;
    std::unique_ptr<KeychainBackend> backend = makeSecretServiceBackend();
    // What this session could not hand to the secret store: a value, or its deletion (nothing).
    QHash<QString, std::optional<QString>> memory;
};

Store& store()
{
    // Never destroyed: a thread may still be waiting for the secret store when the program
    // ends, and must not find the store gone from under it.
    static Store* const instance = new Store;
    return *instance;
}

void cleanse(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
}

} // namespace

std::unique_ptr<KeychainBackend> makeSecretServiceBackend()
{
    return std::make_unique<SecretServiceBackend>();
}

const QString& keychainService()
{
    static const QString service = QStringLiteral("com.ambrel.pdf");
    return service;
}

void setKeychainBackend(std::unique_ptr<KeychainBackend> backend)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    s.backend = std::move(backend);
    s.memory.clear();
}

KeychainRead keychainRead(const QString& account)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    if (const auto kept = s.memory.constFind(account); kept != s.memory.constEnd()) {
        if (*kept)
            return {KeychainStatus::found, *kept};
        return {KeychainStatus::absent, std::nullopt};
    }
    KeychainBackend::Read read = s.backend->read(keychainService(), account);
    switch (read.outcome) {
    case KeychainBackend::Outcome::done: {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(*read.value);
        cleanse(*read.value);
        if (decoder.hasError())
            return {KeychainStatus::absent, std::nullopt};
        return {KeychainStatus::found, std::move(text)};
    }
    case KeychainBackend::Outcome::absent:
    case KeychainBackend::Outcome::noService:
        return {KeychainStatus::absent, std::nullopt};
    case KeychainBackend::Outcome::failed:
        break;
    }
    return {KeychainStatus::unavailable, std::nullopt};
}

std::optional<QString> keychainLoad(const QString& account)
{
    return keychainRead(account).value;
}

bool keychainSave(const std::optional<QString>& value, const QString& account)
{
    Store& s = store();
    std::lock_guard lock(s.mutex);
    KeychainBackend::Outcome outcome;
    if (value) {
        QByteArray bytes = value->toUtf8();
        outcome = s.backend->write(keychainService(), account, bytes);
        cleanse(bytes);
    } else {
        outcome = s.backend->remove(keychainService(), account);
    }
    if (outcome == KeychainBackend::Outcome::done) {
        s.memory.remove(account);
        return true;
    }
    s.memory.insert(account, value);
    return false;
}

} // namespace parvel
