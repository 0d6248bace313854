// zirk-dev: the developers' probe. One subcommand per compiler stage, each
// printing that stage's view of a file in a fixed, testable format.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/arena.h"

struct DevCommand {
    const char *name;
    const char *usage;
    int (*run)(int argc, char **argv);  // argv[0] is the subcommand
};

static const DevCommand k_commands[] = {
    {nullptr, nullptr, nullptr},
};

static int usage(void) {
    fprintf(stderr, "usage: zirk-dev COMMAND [ARGS]\ncommands:\n");
    for (const DevCommand *c = k_commands; c->name; c++) fprintf(stderr, "  %s\n", c->usage);
    return 2;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    for (const DevCommand *c = k_commands; c->name; c++)
        if (strcmp(c->name, argv[1]) == 0) return c->run(argc - 1, argv + 1);
    fprintf(stderr, "zirk-dev: unknown command '%s'\n", argv[1]);
    return usage();
}
