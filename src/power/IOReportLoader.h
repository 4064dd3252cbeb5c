// The reporting library's binding table as the frequency and power readers
// and the diagnostics survey use it: the bindings, each absent-able, and
// whether the library is usable at all.
#pragma once

#include "platform/IOReport.h"

namespace twk {

class IOReportLoader {
public:
  // No library: every binding absent, not available.
  IOReportLoader() = default;
  explicit IOReportLoader(IOReportBindings bindings);

  const IOReportBindings &bindings() const { return bindings_; }

  // The nine bindings the readers cannot do without are all present.
  // Computed once, at construction, so any thread may ask.
  bool isAvailable() const { return available_; }

private:
  IOReportBindings bindings_;
  bool available_ = false;
};

} // namespace twk
