// The host suites the reference host serves. Each group of suites lives in
// its own file and is registered by installSuites.
#pragma once

namespace refhost {

class Host;

// Registers every suite the host offers with host.suites().
void installSuites(Host& host);

// Groups, one per file.
void installAppSuites(Host& host); // "AEGP Utility Suite" 10, "PF AE App Suite" 6
// "AEGP PF Interface Suite" 1, "AEGP Effect Suite" 1 and 2, "PF Param Utils
// Suite" 3, "AEGP Stream Suite" 7, "AEGP Dynamic Stream Suite" 2
void installEffectSuites(Host& host);
// "AEGP Layer Suite" 11 and 12, "AEGP Comp Suite" 11 and 19
void installLayerSuites(Host& host);
// "AEGP Layer Mask Suite" 6, "AEGP Mask Outline Suite" 3, "AEGP Text Layer
// Suite" 1, "PF Path Data Suite" 1, "AEGP Item Suite" 10
void installPathSuites(Host& host);

} // namespace refhost
