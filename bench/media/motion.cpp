// bench_media_motion <width> <height>: full motion on the X display of DISPLAY until killed (for
// benchmarks that run in other processes).
#include "motion.hpp"

#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    ovra::bench::paint_motion(unsigned(std::atoi(argv[1])), unsigned(std::atoi(argv[2])));
}
