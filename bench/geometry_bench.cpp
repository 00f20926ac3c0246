// Geometry benchmarks: hit-testing and the visible set over 50,000 shapes.
#include "geometry/primitives.hpp"

#include <benchmark/benchmark.h>
