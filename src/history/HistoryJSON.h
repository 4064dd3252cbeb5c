// The documents of the two history routes, built from copies of the tiers:
// {"interval":SECONDS,"series":{KEY:[POINT,...],...}} where a pass point is
// [time,value] and a minute point [time,min,mean,max], times in Unix
// seconds. Every series is listed; a point where it had no value is left
// out, so absent readings never show as 0.
#pragma once

#include "history/History.h"

#include <string>

namespace twk {

std::string passHistoryJSON(const PassHistory &history);
std::string minuteHistoryJSON(const MinuteHistory &history);

} // namespace twk
