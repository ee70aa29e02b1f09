// Whether the figures of a run can be trusted, or the machine was too busy for them.
//
// On a busy machine the figures are still taken and shown, but they say more about the other
// programs than about the facilities: a round trip waits behind whatever else runs on its
// CPUs. What tells a busy machine is what the run already knows: how idle its CPUs were just
// before it (cpu_choice), the load average at its start and end, and how far the medians of
// its passes over the figures lie apart.
#pragma once

#include "cpu_choice.hpp"
#include "measure.hpp"

#include <string>
#include <vector>

struct Trust {
    bool trusted = true;
    std::vector<std::string> reasons;  // why not, each a clause: "the load average reached 25.10, ..."

    // The reasons joined by "; ", empty when trusted.
    std::string why() const;
};

// The passes of a figure disagree when their medians lie this far apart (the highest this
// much above the lowest); the run is not trusted when half its figures' passes do. On an idle
// machine they lie within a few per cent, under load tens of per cent (see the README).
inline constexpr double passes_apart = 0.5;

// The verdict on a run: not trusted when the CPUs it measured on were not idle enough before
// it (or, unpinned, none was), when the load average at its start or end exceeded the CPUs
// online (more programs ready to run than CPUs, so the scheduler moves them onto ours as
// soon as they wait), or when the passes of half its figures disagree. Loads are negative
// when unknown.
Trust judge_trust(const CpuChoice& cpus, double load_start, double load_end, int cpus_online,
                  const std::vector<Figure>& figures);
