#pragma once

#include "BenchMain.h"

#include <QApplication>

// A benchmark main with a widgets application, for benchmarks that show windows.
#define OSTREVAN_WIDGETS_BENCHMARK_MAIN() OSTREVAN_BENCHMARK_MAIN_WITH(QApplication)
