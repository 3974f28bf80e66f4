// kelix-render: drives the Kelix module through the reference host.
// For now it loads the module and reports what the host read from it.
#include "refhost/host.h"

#include <cstdio>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    try {
        const std::string path = argc > 1 ? argv[1] : refhost::defaultModulePath();
        refhost::Host host(path);
        const refhost::PiplInfo& pipl = host.pipl();
        std::string about;
        if (PF_Err err = host.about(&about); err != PF_Err_NONE) {
            std::cerr << "kelix-render: about failed with error " << err << "\n";
            return 1;
        }
        if (PF_Err err = host.globalSetup(); err != PF_Err_NONE) {
            std::cerr << "\nkelix-render: global setup failed with error " << err << "\n";
            return 1;
        }
        std::cerr << "\n";
        const unsigned v = pipl.effectVersion;
        std::printf("module:      %s\n", path.c_str());
        std::printf("name:        %s\n", pipl.name.c_str());
        std::printf("category:    %s\n", pipl.category.c_str());
        std::printf("match name:  %s\n", pipl.matchName.c_str());
        std::printf("entry point: %s\n", pipl.entryPoint.c_str());
        std::printf("version:     %u.%u.%u build %u (0x%08X)\n", v >> 19, (v >> 15) & 0xF,
                    (v >> 11) & 0xF, v & 0x1FF, v);
        std::printf("about:\n%s\n", about.c_str());
        return host.globalSetdown() == PF_Err_NONE ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "kelix-render: " << e.what() << "\n";
        return 2;
    }
}
