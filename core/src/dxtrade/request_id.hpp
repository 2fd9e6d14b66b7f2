// Client request ids of order and close requests: "gwt-uid-{n}-{tail}" with
// n drawn at random from 1000..9999, never twice in one session: a server
// that drops a request whose id it has seen would drop a second order.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

namespace qmx {

// A random version-4 UUID in its 36-character lower-case form.
std::string random_uuid();

// The request ids of one session.
class RequestIds {
public:
    // Once all 9000 numbers of four digits are taken, n goes on in the next
    // decade (10000..99999) the same way, and so on.
    std::string next(std::string_view tail);

private:
    // Lock order: only mutex_.
    std::mutex mutex_;
    std::unordered_set<uint64_t> used_;  // guarded by mutex_
    uint64_t low_ = 1000;                // guarded by mutex_; the decade drawn from
    uint64_t taken_in_decade_ = 0;       // guarded by mutex_
};

}  // namespace qmx
