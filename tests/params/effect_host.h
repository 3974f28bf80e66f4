// A reference host with the effect globally set up and its controls declared.
#pragma once

#include "host/dispatch.h"
#include "refhost/host.h"

#include <gtest/gtest.h>

#include <memory>

namespace kelix::testing {

enum class Code { Module, InProcess };

// PluginMain's body, as linked into the test program.
inline PF_Err inProcessEntry(PF_Cmd cmd, PF_InData* in, PF_OutData* out, PF_ParamDef* params[],
                             PF_LayerDef*, void* extra) {
    return runPluginCommand(cmd, in, out, params, extra);
}

// Runs `entry` instead of the module's entry point (null: the module's).
inline std::unique_ptr<refhost::Host> startEffectWith(PF_EntryPoint entry) {
    auto host = std::make_unique<refhost::Host>();
    if (entry != nullptr) {
        host->overrideEntryPoint(entry);
    }
    ::testing::internal::CaptureStderr(); // the version banner
    const PF_Err setup = host->globalSetup();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(setup, PF_Err_NONE);
    EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
    return host;
}

// `InProcess` runs the plug-in code linked into the test program, so a test
// can read its process-wide tables; `Module` runs the built module.
inline std::unique_ptr<refhost::Host> startEffect(Code code = Code::Module) {
    return startEffectWith(code == Code::InProcess ? &inProcessEntry : nullptr);
}

// A command context on the host's records, for calling the plug-in's
// operations directly (in-process hosts only).
inline CommandContext contextOf(refhost::Host& host) {
    CommandContext ctx;
    ctx.inData = &host.inData();
    ctx.outData = &host.outData();
    return ctx;
}

} // namespace kelix::testing
