// Cluster, GPU and per-core frequencies from performance-state residencies:
// two samples 0.1 s apart give the time each channel spent in each state,
// and the states are weighted by the frequencies of the cluster's DVFS
// ladder, read once from the power manager's registry node.
#pragma once

#include "platform/IOReport.h"
#include "platform/Registry.h"
#include "power/IOReportLoader.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace twk {

class Log;

class FrequencyReader {
public:
  // All MHz.
  struct Result {
    double efficiencyFreqMHz = 0;
    double performanceFreqMHz = 0;
    double efficiencyMaxMHz = 0;
    double performanceMaxMHz = 0;
    double gpuFreqMHz = 0;
    double gpuMaxMHz = 0;
    std::map<std::string, double> perCoreFreqMHz;
    bool operator==(const Result &) const = default;
  };

  // Weighted cluster frequencies of one window, Hz.
  struct ClusterSample {
    double ecpu = 0;
    double pcpu = 0;
    double mcpu = 0;
    double gpu = 0;
    bool operator==(const ClusterSample &) const = default;
  };

  // Ascending, Hz; an empty ladder is unknown. `m` is absent when the
  // machine declares no "M" cluster.
  struct Ladders {
    std::vector<double> e;
    std::vector<double> p;
    std::optional<std::vector<double>> m;
    std::vector<double> gpu;
    bool operator==(const Ladders &) const = default;
  };

  // (state name, residency) in the channel's own order.
  using StateList = std::vector<std::pair<std::string, double>>;
  // Channel name -> its states.
  using StateMap = std::map<std::string, StateList, std::less<>>;
  using Ladder = std::vector<double>;
  using Sleep = std::function<void(double seconds)>;

  struct Options {
    // Print the channel list of the first sample once ("1" in
    // TWK_DUMP_IOREPORT_CHANNELS).
    bool dumpChannels = false;
    // Pauses the calling thread between two samples; a real sleep when
    // empty.
    Sleep sleep;
  };

  // Reads the core types and ladders and makes both subscriptions; samples
  // nothing. The channel dump goes to `log`'s standard output.
  FrequencyReader(const Registry &registry, const IOReportLoader &ioReport,
                  Log &log, Options options);

  // True for exactly "1".
  static bool dumpChannelsSetting(const char *value);

  // Blocks for two sampling windows (clusters, then cores).
  Result sample();
  std::optional<ClusterSample> sampleCluster();
  std::map<std::string, double> samplePerCore();

  // Channel name -> states over one 0.1 s window; nothing when sampling
  // failed.
  std::optional<StateMap> sampleStates(const IOReportSubscription &subscription,
                                       const IOReportChannels &channels);

  struct SubscriptionAndChannels {
    std::optional<IOReportSubscription> subscription;
    std::optional<IOReportChannels> channels;
  };
  SubscriptionAndChannels
  makeSubscription(std::string_view group,
                   const std::vector<std::string_view> &subGroups,
                   std::optional<std::string_view> extraGroup,
                   std::optional<std::string_view> extraSub) const;

  // Prints "==== IOReport channels ====" and one indented line per channel.
  void dumpChannels(const IOReportSample &sample);

  // A state name beginning "DOWN", "IDLE" or "OFF".
  static bool isIdleLike(std::string_view stateName);
  // Residency-weighted frequency of one channel past its leading idle run.
  static double weighted(const StateList &states, const Ladder &ladder);
  // The "M" clusters' frequencies weighted by their active residency.
  static double middleFrequency(const std::vector<StateList> &clusters,
                                const Ladder &ladder);
  // Relabels "M"/"P" keys into one run of "P" labels in core order.
  static std::map<std::string, double>
  legacyCoreFrequencies(const std::map<std::string, double> &map,
                        const std::vector<std::string> &coreTypes);

  // The registry readings made once at construction.
  static Ladders readLadders(const Registry &registry);
  static Ladder readLadder(const RegistryEntry &service, std::string_view key);
  static std::vector<std::pair<int, int>>
  readAccClusters(const RegistryEntry &service);
  static std::optional<RegistryEntry> findPMGRService(const Registry &registry);
  static std::vector<std::string> readCoreTypes(const Registry &registry);

  const Ladder &eLadderHz() const { return eLadderHz_; }
  const Ladder &pLadderHz() const { return pLadderHz_; }
  const Ladder &gpuLadderHz() const { return gpuLadderHz_; }
  const std::optional<Ladder> &mLadderHz() const { return mLadderHz_; }
  const std::vector<std::string> &physicalCoreTypes() const {
    return physicalCoreTypes_;
  }

private:
  const IOReportLoader &ioReport_;
  Log &log_;
  Sleep sleep_;
  const bool dumpChannels_;
  bool didDump_ = false;
  std::optional<IOReportSubscription> clusterSub_;
  std::optional<IOReportChannels> clusterChannels_;
  std::optional<IOReportSubscription> coreSub_;
  std::optional<IOReportChannels> coreChannels_;
  Ladder eLadderHz_;
  Ladder pLadderHz_;
  Ladder gpuLadderHz_;
  std::optional<Ladder> mLadderHz_;
  std::map<std::string, double> perCoreCache_;
  double eCache_ = 0;
  double pCache_ = 0;
  double gpuCache_ = 0;
  std::vector<std::string> physicalCoreTypes_;
};

} // namespace twk
