/*
 * Turns a locate status into fixed text through two parallel switches, one for mixed-case names
 * and one for upper-case names.
 */
#include "model/short_locate.hpp"

namespace qmx {

std::string_view short_locate_status_name(ShortLocateStatus s) {
    switch (s) {
        case ShortLocateStatus::Pending: return "Pending";
        case ShortLocateStatus::Quoted: return "Quoted";
        case ShortLocateStatus::Accepted: return "Accepted";
        case ShortLocateStatus::Declined: return "Declined";
        case ShortLocateStatus::Expired: return "Expired";
        case ShortLocateStatus::Failed: return "Failed";
    }
    // Reached by a value that matches no enumerator, such as 6 cast to the enum, whose own values
    // run from 0 to 5; it then reads as pending.
    return "Pending";
}

std::string_view short_locate_status_wire(ShortLocateStatus s) {
    switch (s) {
        case ShortLocateStatus::Pending: return "PENDING";
        case ShortLocateStatus::Quoted: return "QUOTED";
        case ShortLocateStatus::Accepted: return "ACCEPTED";
        case ShortLocateStatus::Declined: return "DECLINED";
        case ShortLocateStatus::Expired: return "EXPIRED";
        case ShortLocateStatus::Failed: return "FAILED";
    }
    return "PENDING";
}

}  // namespace qmx
