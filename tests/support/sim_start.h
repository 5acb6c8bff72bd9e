// sim_start.h — a fresh simulated co-processor for the sampling tests: the
// shared-memory region opened and mapped, `scenario` loaded, the sampling set
// up and the co-processor started at `epoch_ns`; the first pass of the
// sampling thread fixes the read index, so the first sample processed is the
// next one written.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "../../sim/api/e907sim_core.h"
#include "adc.h"
#include "vurn_shm_app.h"

inline void sim_begin(std::unique_ptr<e907::Sim>& sim, const std::string& scenario, int64_t epoch_ns)
{
    sim = std::make_unique<e907::Sim>();
    std::string err;
    ASSERT_TRUE(sim->open_region(&err)) << err;
    ASSERT_EQ(shm_init(), 0);
    ASSERT_TRUE(sim->load(scenario, &err)) << err;
    ASSERT_EQ(adc_init(), 0);
    sim->start(epoch_ns);
    ASSERT_EQ(adc_isr(0), 0);
}
