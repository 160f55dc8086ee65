/*
 * Starts the program by passing its arguments to turnvaleMain and returning the status it gives.
 */
#include "rotator/ui/turnvale_app.h"

int main(int argc, char** argv) {
    return rotator::turnvaleMain(argc, argv);
}
