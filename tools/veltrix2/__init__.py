"""The companion tools of the veltrix2 benchmark, one module a concern.

The entry scripts veltrix2-results, veltrix2-compare, veltrix2-plot and
veltrix2-bisect find this package beside them in the source tree
(tools/veltrix2) or in ../share/veltrix2 once installed, and call the main()
of results_cli, compare_cli, plot_cli and bisect. The modules below them, from the bottom up:

    frame        Failure, one-line messages, writing standard output, the
                 frame that turns failures and signals into a line and a status
    kernels      the five kernels in the run order, and the composite score
    reading      bounded reading of files, the guarded JSON parser, numbers
    report       the benchmark's report read by position
    programs     running a program with a timeout and a bound on its output
    sweep        the points and context of a veltrix2-sweep JSON report
    records      run records: reading, validating, their digest and rates
    migrations   the results database's schema, version by version
    store        opening the database and storing records in it
    selections   the words that choose runs, as SQL, and the runs they choose
    stats        the verdict and interval of two sets of samples
    paired       the verdict and interval of paired samples (rounds)
    conditions   whether two sets of runs had the same conditions
    rounds       veltrix2-compare's comparisons and rounds in the store
    changepoints the change points of a history of runs
    comparison   two selections' samples compared kernel by kernel
    history      the store's runs as series by host and build, in revision
                 or time order, with their change points
    fleet        the hosts of a fleet against the fleet's median
    formats      numbers and counts as the tables print them
    charts       matplotlib, the store's history chart, charts inside a page
    sweep_charts the charts of a size and thread sweep
    page         the self-contained web page of the store
    executables  running veltrix2 executables for veltrix2-compare
    bisect       building revisions and bisecting to the first slower one

Nothing here writes anywhere but standard output, standard error and the
files and database the user names.
"""
