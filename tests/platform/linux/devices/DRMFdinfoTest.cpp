#include "platform/linux/devices/DRMFdinfo.h"

#include <gtest/gtest.h>

namespace twk {
namespace {

using E = DRMEngineCounters;

TEST(DRMFdinfo, ClientsOfEachDriverForm) {
  const struct {
    const char *name;
    const char *text;
    std::optional<DRMClientCounters> client;
  } kCases[] = {
      {"i915: busy ns, a capacity, memory keys ignored",
       "pos:\t0\nflags:\t02100002\nmnt_id:\t24\ndrm-driver:\ti915\n"
       "drm-pdev:\t0000:00:02.0\ndrm-client-id:\t7\n"
       "drm-total-system0:\t12 MiB\n"
       "drm-engine-render:\t9288864723 ns\ndrm-engine-copy:\t0 ns\n"
       "drm-engine-video:\t5 ns\ndrm-engine-capacity-video:\t2\n",
       DRMClientCounters{"i915",
                         "0000:00:02.0",
                         7,
                         {E{"render", 9288864723u, 1, {}, {}},
                          E{"copy", 0u, 1, {}, {}},
                          E{"video", 5u, 2, {}, {}}}}},
      {"xe: cycles beside memory regions named drm-total-",
       "drm-driver:\txe\ndrm-client-id:\t4\ndrm-pdev:\t0000:03:00.0\n"
       "drm-total-gtt:\t192 KiB\ndrm-cycles-rcs:\t28257900\n"
       "drm-total-cycles-rcs:\t7655183225\n",
       DRMClientCounters{
           "xe", "0000:03:00.0", 4, {E{"rcs", {}, 1, 28257900u, 7655183225u}}}},
      {"amdgpu: capacity before the engine, unknown keys between",
       "drm-driver: amdgpu\ndrm-pdev: 0000:0b:00.0\ndrm-client-id: 42\n"
       "pasid: 32772\ndrm-engine-capacity-gfx: 1\n"
       "drm-memory-vram: 1920 KiB\ndrm-engine-gfx: 1069500 ns\n",
       DRMClientCounters{
           "amdgpu", "0000:0b:00.0", 42, {E{"gfx", 1069500u, 1, {}, {}}}}},
      {"msm: cycles without a total keep the busy time",
       "drm-driver:\tmsm\ndrm-client-id:\t3\ndrm-engine-gpu:\t100 ns\n"
       "drm-cycles-gpu:\t77\ndrm-maxfreq-gpu:\t800000000 Hz\n",
       DRMClientCounters{"msm", "", 3, {E{"gpu", 100u, 1, 77u, {}}}}},
      {"a malformed counter and a zero capacity are left out",
       "drm-driver:\ti915\ndrm-client-id:\t1\ndrm-engine-render:\tlots ns\n"
       "drm-engine-copy:\t12 ms\ndrm-engine-capacity-video:\t0\n",
       DRMClientCounters{"i915", "", 1, {}}},
      {"no client id: not a client", "drm-driver:\ti915\n", std::nullopt},
      {"a client id that is not a number",
       "drm-driver:\ti915\ndrm-client-id: x\n", std::nullopt},
      {"an ordinary file's fdinfo", "pos:\t0\nflags:\t0100000\nmnt_id:\t21\n",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseDRMFdinfo(c.text), c.client);
  }
}

} // namespace
} // namespace twk
