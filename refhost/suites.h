// The host suites the reference host serves. Each group of suites lives in
// its own file and is registered by installSuites.
#pragma once

namespace refhost {

class Host;

// Registers every suite the host offers with host.suites().
void installSuites(Host& host);

// Groups, one per file.
void installAppSuites(Host& host); // "AEGP Utility Suite" 10, "PF AE App Suite" 6

} // namespace refhost
