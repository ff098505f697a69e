#include "TopicRegistry.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace ostrevan::testing {
namespace {

std::map<std::string, TopicMain> &topics()
{
    static std::map<std::string, TopicMain> registered;
    return registered;
}

void listTopics(std::FILE *out)
{
    for (const auto &[name, main] : topics())
        std::fprintf(out, "%s\n", name.c_str());
}

} // namespace

bool registerTopic(const char *name, TopicMain main)
{
    return topics().emplace(name, main).second;
}

} // namespace ostrevan::testing

// Usage: <program> <topic> [QtTest arguments], or <program> --topics to list them.
int main(int argc, char *argv[])
{
    using namespace ostrevan::testing;
    if (argc < 2 || argv[1][0] == '-') {
        if (argc >= 2 && std::strcmp(argv[1], "--topics") == 0) {
            listTopics(stdout);
            return 0;
        }
        std::fprintf(stderr, "Usage: %s <topic> [test arguments]; topics:\n", argv[0]);
        listTopics(stderr);
        return 2;
    }
    const auto found = topics().find(argv[1]);
    if (found == topics().end()) {
        std::fprintf(stderr, "No test topic named \"%s\" in this program; topics:\n", argv[1]);
        listTopics(stderr);
        return 2;
    }

    // The topic runs as if it were its own program: the application name Qt derives from the
    // first argument is the topic's, and the topic's name is not among the test arguments.
    const char *slash = std::strrchr(argv[0], '/');
    std::string program = slash ? std::string(argv[0], static_cast<std::size_t>(slash + 1 - argv[0])) : std::string();
    program += found->first;
    std::vector<char *> arguments;
    arguments.push_back(program.data());
    for (int i = 2; i < argc; ++i)
        arguments.push_back(argv[i]);
    arguments.push_back(nullptr);
    return found->second(static_cast<int>(arguments.size() - 1), arguments.data());
}
