// The credential store on the desktop: items of the default Secret Service
// collection with the attributes service=quillmex and user=<entry>, labelled
// "<entry>.quillmex". It keeps the limits of the Windows credential manager
// the settings came from: at most 1280 UTF-16 code units a secret.
#pragma once

#include <chrono>
#include <cstddef>

#include "config/credential_store.hpp"

namespace qmx {

inline constexpr std::size_t MAX_SECRET_UTF16_UNITS = 1280;
// A use of the store given no deadline of its own is given up after this
// long; the bus would let each of its several calls wait as long.
inline constexpr std::chrono::seconds STORE_USE_BOUND{25};

// UTF-16 code units of a UTF-8 text (two for each character beyond U+FFFF).
std::size_t utf16_length(std::string_view utf8);

class SecretServiceStore final : public CredentialStore {
public:
    std::expected<std::string, StoreError> read_secret(std::string_view entry) override;
    std::expected<std::string, StoreError> read_secret_before(std::string_view entry, StoreDeadline deadline) override;
    std::expected<void, StoreError> write_secret(std::string_view entry, std::string_view secret) override;
    // Connects to the Secret Service and opens its session (the bus, the
    // service and the key exchange every secret travels under). Given up
    // after STORE_USE_BOUND.
    void open() override;
};

}  // namespace qmx
