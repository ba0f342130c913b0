#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace parvel {

// The service every item of the application is filed under.
const QString& keychainService();

// What a load found. "unavailable" means the secret store could not be asked or did not answer:
// the value may well exist, so callers must not treat it as absent (no new key, no sign-out).
enum class KeychainStatus { found, absent, unavailable };

struct KeychainRead {
    KeychainStatus status = KeychainStatus::absent;
    std::optional<QString> value; // set when found
};

// Where the items really live. The application uses the desktop's Secret Service; tests install
// their own to play a store that fails.
class KeychainBackend {
public:
    enum class Outcome {
        done,      // stored, deleted, or read (see value)
        absent,    // a read found no item
        failed,    // the store is there but refused or did not answer
        noService, // no secret store runs in this session
    };
    struct Read {
        Outcome outcome = Outcome::absent;
        std::optional<QByteArray> value;
    };

    virtual ~KeychainBackend() = default;
    virtual Read read(const QString& service, const QString& account) = 0;
    virtual Outcome write(const QString& service, const QString& account,
                          const QByteArray& value) = 0;
    virtual Outcome remove(const QString& service, const QString& account) = 0;
};

// The desktop's Secret Service through libsecret.
std::unique_ptr<KeychainBackend> makeSecretServiceBackend();

// Replaces the store (nothing puts back the Secret Service) and forgets what this session kept
// in memory.
void setKeychainBackend(std::unique_ptr<KeychainBackend> backend);

// The value stored under `account`. A value that this session could not store is answered from
// memory. Without any secret store, memory is the whole store: nothing stored reads as absent.
// Bytes that are not UTF-8 are no usable value and read as absent.
KeychainRead keychainRead(const QString& account);

// The text when found; nothing when absent or unavailable.
std::optional<QString> keychainLoad(const QString& account);

// Stores `value` under `account`, replacing any earlier value; with no value, deletes the item.
// Returns whether the store took it. When it did not, the value (or its deletion) is kept in
// memory for the rest of the session, and never written anywhere in the clear.
bool keychainSave(const std::optional<QString>& value, const QString& account);

} // namespace parvel
