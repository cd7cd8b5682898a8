// velkplay: plays Velk movies in a window with sound.
#include "velkplay/player.h"

int main(int argc, char **argv) {
    return velk::RunPlayer(argc, argv);
}
