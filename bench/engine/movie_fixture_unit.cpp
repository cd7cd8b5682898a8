/* The benchmarks build their movies with the engine tests' fixture builder. */
#include "engine/movie_fixture.cpp"
