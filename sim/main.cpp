// vxa-hwsim: serves an emulated machine under a hardware root, or changes the one being served.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log.h"
#include "sim/sim.h"

// Picks one of two modes from the arguments: ctl with a directory passes the remaining words to
// sim_ctl, while option pairs must name both a machine file and a root, and the machine is loaded
// before serving starts.
static int usage()
{
    std::fprintf(stderr,
                 "usage: vxa-hwsim --machine FILE --root DIR\n"
                 "       vxa-hwsim ctl DIR set JSON-POINTER VALUE | get JSON-POINTER | load FILE\n");
    return 2;
}

int main(int argc, char** argv)
{
    line_buffer_output();
    if (argc >= 3 && std::strcmp(argv[1], "ctl") == 0)
        return sim_ctl(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    std::string machine_file, root;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--machine") == 0)
            machine_file = argv[i + 1];
        else if (std::strcmp(argv[i], "--root") == 0)
            root = argv[i + 1];
        else
            return usage();
    }
    // Complete pairs plus the program name make argc odd; with "--machine m --root r x" argc is 6,
    // the loop stops at i = 5 without reading x, and the even count rejects it.
    if (machine_file.empty() || root.empty() || argc % 2 == 0)
        return usage();
    sim_json machine;
    std::string err;
    if (!sim_load_machine(machine_file, machine, &err)) {
        std::fprintf(stderr, "vxa-hwsim: %s\n", err.c_str());
        return 1;
    }
    return sim_serve(root, std::move(machine));
}
