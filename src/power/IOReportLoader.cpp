#include "power/IOReportLoader.h"

namespace twk {

IOReportLoader::IOReportLoader(IOReportBindings bindings)
    : bindings_(std::move(bindings)) {
  const IOReportBindings &b = bindings_;
  // The nine the readers need, in the order they are looked up.
  available_ = b.copyChannelsInGroup && b.mergeChannels &&
               b.createSubscription && b.createSamples &&
               b.createSamplesDelta && b.channelGetChannelName &&
               b.stateGetCount && b.stateGetName && b.stateGetResidency;
}

} // namespace twk
