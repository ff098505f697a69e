#pragma once

// Test topics that share one program: each topic keeps its own test class and main function,
// and the program runs the one named by its first argument, so every topic still runs alone in
// a process of its own.
namespace ostrevan::testing {

using TopicMain = int (*)(int argc, char *argv[]);

// Called during static initialisation, once per topic compiled into the program.
bool registerTopic(const char *name, TopicMain main);

} // namespace ostrevan::testing
