# The R way to a matrix.dbf from a CSV, as bench/compare --prepare times it:
# read.csv, then foreign::write.dbf with its defaults.
#   Rscript prepare_peer.R INPUT.csv OUTPUT.dbf
args <- commandArgs(trailingOnly = TRUE)
m <- read.csv(args[1], check.names = FALSE)
foreign::write.dbf(m, args[2])
