// The shared library is the whole core archive; this unit only gives the target a source.
