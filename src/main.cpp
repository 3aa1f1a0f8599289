/*
 * Runs the program through cosimat::startUp, whose result becomes the exit status.
 */
#include "app/frame.h"

int main(int argc, char** argv) { return cosimat::startUp(argc, argv); }
