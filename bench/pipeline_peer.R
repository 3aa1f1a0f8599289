# The R peer of the pipeline benchmark: read.dbf, crossprod, the cosine matrix.
suppressMessages(library(foreign))
args <- commandArgs(trailingOnly = TRUE)
d <- read.dbf(args[1], as.is = TRUE)
x <- as.matrix(d[, -1, drop = FALSE])
co <- crossprod(x)
ss <- diag(co)
cosine <- co / sqrt(outer(ss, ss))
diag(cosine) <- 0
cat(sprintf("%.6f\n", mean(cosine[row(cosine) != col(cosine)])))
