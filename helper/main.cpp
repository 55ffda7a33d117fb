/*
 * Passes the command line to TunnelHelper::run and returns its exit code.
 */
#include "tunnel_helper.h"

int main(int argc, char **argv) { return TunnelHelper::run(argc, argv); }
