#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

// A benchmark main with a Qt application of the given type, so timers, signals and coroutines
// run.
#define OSTREVAN_BENCHMARK_MAIN_WITH(Application)                                                 \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        Application app(argc, argv);                                                               \
        benchmark::Initialize(&argc, argv);                                                        \
        if (benchmark::ReportUnrecognizedArguments(argc, argv))                                    \
            return 1;                                                                              \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }

#define OSTREVAN_BENCHMARK_MAIN() OSTREVAN_BENCHMARK_MAIN_WITH(QCoreApplication)
