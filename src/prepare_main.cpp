/*
 * Hands the command line unchanged to prepareMain, whose result becomes the exit code.
 */
#include "prepare/prepare.h"

int main(int argc, char** argv) { return cosimat::prepareMain(argc, argv); }
