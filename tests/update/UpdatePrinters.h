// How test failures print the update run's small types: by name, not as the
// raw bytes GoogleTest shows for a type it does not know.
#pragma once

#include <ostream>

#include "update/DeviceMessageRules.h"
#include "update/ReplyEvent.h"
#include "RunEndingPrinter.h"

namespace updater {

inline void PrintTo(WaitResult result, std::ostream* out) {
    switch (result) {
        case WaitResult::reply:
            *out << "reply";
            return;
        case WaitResult::timeOut:
            *out << "timeOut";
            return;
        case WaitResult::abort:
            *out << "abort";
            return;
    }
    *out << "WaitResult(" << static_cast<int>(result) << ")";
}

inline void PrintTo(const DeviceMessageAction& action, std::ostream* out) {
    static const char* const answers[] = {"none", "makerAccept", "makerReject",
                                          "hostIdentityReply"};
    *out << "{answer " << answers[static_cast<int>(action.answer)] << ", replyKind "
         << action.replyKind << ", status ";
    if (action.status) {
        *out << *action.status;
    } else {
        *out << "kept";
    }
    *out << ", data";
    for (const auto b : action.data) {
        *out << ' ' << static_cast<int>(b);
    }
    *out << '}';
}

}  // namespace updater
