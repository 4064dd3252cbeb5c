// `twkctl watch`: the live view in a terminal, refreshed at the helper's
// own cadence, answering q and Ctrl-C at once, also while a request is out.
#pragma once

#include "client/HelperClient.h"
#include "ctl/CtlCommand.h"

namespace twk {

int runWatch(const HelperClient &client, const CtlContext &c);

} // namespace twk
