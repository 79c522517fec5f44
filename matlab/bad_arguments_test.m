## Every module called with arguments of every class in every position, with too few and too
## many inputs and outputs. Each call must return or raise one of the module's own messages
## (nothing the host raises on its behalf, nothing empty), the host must live on, and
## brindlecove_mex must be unlocked after every call. The containers come from
## make_test_containers, in the folder named by BRINDLECOVE_TEST_CONTAINERS.

## Texts a module raises, after the "module: " prefix the host adds: exact texts, then prefixes
## whose remainder (the cause) must not be empty. Prefixes, not regular expressions: messages may
## quote bytes that are not UTF-8, which regexp refuses.
%!function [exact, prefixes] = vocabulary (module)
%!  switch (module)
%!    case "brindlecove_mex"
%!      exact = {"Expected function ID", "Invalid function ID", "Unimplemented", ...
%!               "FileRead expects dataset name string as argument #2", ...
%!               "FileRead failure: Read too large"};
%!      prefixes = {"FileInfo requires one output and one input, was (nres = ", ...
%!                  "FileInfo: open fails '", ...
%!                  "FileRead requires one output and four inputs, was (nres = ", ...
%!                  "FileRead fails to open '", "FileRead no dataset info for '", ...
%!                  "FileRead failure: Offet ", "FileRead failure: Items "};
%!    case {"matchwell", "pairmate"}
%!      exact = cellfun (@(t) ["Error: " t], {"five input arguments are required.", ...
%!        "four output arguments are required.", "problemSize must be a real double.", ...
%!        "problemSize must be a finite number from 0 to 2147483645.", ...
%!        "costs must be a real double array.", "entryColumns must be a real int32 array.", ...
%!        "rowStarts must be a real int32 array.", ...
%!        "rowStarts must have at least problemSize + 2 elements.", "rowStarts must not decrease.", ...
%!        "rowStarts must point inside costs and entryColumns.", ...
%!        "column numbers must be from 1 to problemSize.", ...
%!        "a column appears twice in one row.", ...
%!        "costs must be finite and at most 1e200 in magnitude.", ...
%!        "the stored entries admit no complete assignment."}, "UniformOutput", false);
%!      prefixes = {};
%!    case "spanweave"
%!      exact = {"Two input parameters required.", "One output parameter required.", ...
%!               "First points must be a real, full double matrix.", ...
%!               "Second points must be a real, full double matrix.", ...
%!               "Point coordinates in more than 3 dimensions are not supported.", ...
%!               "The points in the coordinate matrices have different number of dimensions.", ...
%!               "First points have more than 2147483647 rows or columns.", ...
%!               "Second points have more than 2147483647 rows or columns.", ...
%!               "The distance matrix would have more than 1152921504606846975 elements."};
%!      prefixes = {};
%!  endswitch
%!endfunction

## The odd values, as expressions (they name themselves in failure reports). `types` is a valid
## container path, so that a path-like value can also reach a real file; `fifo` a named pipe,
## which would block an open that waits for a writer.
%!function [labels, values] = odd_values (types, fifo)
%!  labels = {
%!    ## empty arrays of several classes and shapes
%!    "[]", "zeros (0, 5)", "zeros (5, 0)", "zeros (0, 0, 3)", "''", "char (zeros (0, 5))", ...
%!    "{}", "cell (0, 5)", "struct ([])", "struct ('a', {})", "int32 ([])", ...
%!    "uint8 (zeros (5, 0))", "single ([])", "logical ([])", "sparse (0, 0)", "sparse (5, 0)", ...
%!    ## double scalars: ordinary, fractional, negative, non-finite, huge, at limits
%!    "0", "1", "2", "3", "9", "-1", "-0.5", "-1.5", "2.9", "NaN", "-NaN", "Inf", "-Inf", ...
%!    "1e300", "-1e300", "realmin / 2", "2^31", "2147483645", "2^49", "2^53 + 2", "2^63", ...
%!    "-2^63", "2^64", "1e20", ...
%!    ## integer classes
%!    "intmax ('int8')", "intmin ('int8')", "intmax ('uint8')", "int16 (-5)", "uint16 (2)", ...
%!    "intmax ('int32')", "intmin ('int32')", "intmax ('uint32')", "intmax ('int64')", ...
%!    "intmin ('int64')", "intmax ('uint64')", "int32 ([0 0 3 6 9])", "int32 ([0 -1 3])", ...
%!    ## single
%!    "single (2.5)", "single (NaN)", "single (Inf)", "realmax ('single')", ...
%!    "single ([1 2; 3 4])", ...
%!    ## logical
%!    "true", "false", "logical ([1 0 1])", ...
%!    ## text: digits, names, non-ASCII, bytes that are not UTF-8, NUL, rows, long, paths,
%!    ## format directives
%!    "'0'", "'abc'", "'/uint8_r1'", "'/double_r3'", "\"h\\xc3\\xa9lium\"", "\"\\xff\\xfe\"", ...
%!    "char (0)", "['/uint8_r1' char(0) 'x']", "['ab'; 'cd']", "repmat ('a', 1, 5000)", ...
%!    "types", "[types char(0) 'x']", "[types '/']", "'/tmp'", "'/dev/null'", "'/dev/zero'", ...
%!    "fifo", ...
%!    "'{}{0}{:x}%s%n'", "'/{}{1}{0:>9999999999}'", ...
%!    ## containers
%!    "{1}", "{'/uint8_r1'}", "{types}", "{[], []}", "cell (2, 2)", "struct ()", ...
%!    "struct ('a', 1)", "struct ('a', {1, 2})", ...
%!    ## complex
%!    "1 + 2i", "complex (3, 0)", "[1i 2]", "complex (NaN, Inf)", "single (1i)", ...
%!    ## sparse
%!    "sparse (3)", "sparse ([1 0; 0 1])", "sparse (1i)", "sparse (zeros (2))", "sparse (true)", ...
%!    ## function handles, objects
%!    "@sin", "@(x) x + 1", "containers.Map ()", ...
%!    ## arrays of other shapes: matrices, N-d, ranges, index vectors
%!    "magic (4)", "ones (1, 1, 3)", "zeros (2, 0, 3)", "reshape (1:12, 2, 3, 2)", "1:3", ...
%!    "find ([1 0 1])", "ones (1000, 1)", "ones (3, 1000)", ...
%!    ## dimensions beyond 32 bits, without elements
%!    "zeros (0, 2^31)", "zeros (2^31, 0)", "zeros (2^33, 0, 0)"};
%!  values = cell (size (labels));
%!  for k = 1:numel (labels)
%!    values{k} = eval (labels{k});
%!  endfor
%!endfunction

## Runs m.f(args{:}) with nout outputs and checks the outcome. m holds the module's name, handle
## and messages with the host's prefix; where = {format, values...} names the call in a failure.
%!function check_call (m, nout, args, where)
%!  message = "";
%!  try
%!    if (nout == 0)
%!      m.f (args{:});
%!    else
%!      out = cell (1, nout);
%!      [out{:}] = m.f (args{:});
%!    endif
%!  catch err
%!    message = err.message;
%!    if (isempty (message))
%!      error ("%s, %s: error without a message", m.name, sprintf (where{:}));
%!    endif
%!  end_try_catch
%!  if (! isempty (message) && ! any (strcmp (message, m.exact)))
%!    known = false;
%!    for k = 1:numel (m.prefixes)
%!      n = numel (m.prefixes{k});
%!      known = known || (numel (message) > n && strncmp (message, m.prefixes{k}, n));
%!    endfor
%!    if (! known)
%!      error ("%s, %s: not one of the module's messages: %s", m.name, sprintf (where{:}), ...
%!             message);
%!    endif
%!  endif
%!  if (mislocked ("brindlecove_mex"))
%!    munlock ("brindlecove_mex");
%!    error ("%s, %s: brindlecove_mex left locked", m.name, sprintf (where{:}));
%!  endif
%!endfunction

## Each valid call varied: every position (and one past the last) takes every odd value, with
## no output, the outputs the module asks for and one more; the argument list cut short; and
## every output count up to two more than asked. Then the first valid call must still give
## what it gave before.
%!function sweep (module, bases, nouts, types)
%!  fifo = tempname ();
%!  assert (mkfifo (fifo, 600), 0);  # the mode in octal digits
%!  unwind_protect
%!    [labels, values] = odd_values (types, fifo);
%!    f = str2func (module);
%!    [exact, prefixes] = vocabulary (module);
%!    lead = [module ": "];
%!    prefixed = @(texts) cellfun (@(t) [lead t], texts, "UniformOutput", false);
%!    m = struct ("name", module, "f", f, "exact", {prefixed(exact)}, ...
%!                "prefixes", {prefixed(prefixes)});
%!    reference = cell (1, nouts(1));
%!    [reference{:}] = f (bases{1}{:});
%!    for b = 1:numel (bases)
%!      base = bases{b};
%!      nout = nouts(b);
%!      tried = unique ([0, nout, nout + 1]);
%!      for p = 1:numel (base) + 1
%!        for v = 1:numel (values)
%!          args = base;
%!          args{p} = values{v};
%!          for k = tried
%!            check_call (m, k, args,
%!                        {"call %d, argument %d = %s, %d outputs", b, p, labels{v}, k});
%!          endfor
%!        endfor
%!      endfor
%!      for count = 0:numel (base)
%!        for k = 0:nout + 2
%!          check_call (m, k, base(1:count),
%!                      {"call %d, first %d arguments, %d outputs", b, count, k});
%!        endfor
%!      endfor
%!    endfor
%!    again = cell (1, nouts(1));
%!    [again{:}] = f (bases{1}{:});
%!    assert (again, reference);
%!  unwind_protect_cleanup
%!    unlink (fifo);
%!  end_unwind_protect
%!endfunction

%!function p = container (name)
%!  p = fullfile (getenv ("BRINDLECOVE_TEST_CONTAINERS"), name);
%!endfunction

%!test
%! types = container ("types.r4");
%! ## The reference call is the first base, a read.
%! bases = {{1, types, "/uint8_r1", 0, 2}, {0, types}, {1, types, "/double_r3", 9, 1}, ...
%!          {1, container("empty.r4"), "/x", 0, 0}, {7, 1}};
%! sweep ("brindlecove_mex", bases, [1 1 1 1 1], types);

%!test
%! ## The 3 x 3 problem [4 1 3; 2 0 5; 3 2 2] with every entry stored, and the empty problem.
%! costs = [4; 1; 3; 2; 0; 5; 3; 2; 2];
%! cols = int32 ([1; 2; 3; 1; 2; 3; 1; 2; 3]);
%! starts = int32 ([0; 0; 3; 6; 9]);
%! bases = {{3, [], costs, cols, starts}, {0, [], [], int32([]), int32([0 0])}};
%! for module = {"matchwell", "pairmate"}
%!   sweep (module{1}, bases, [4 4], container ("types.r4"));
%! endfor

%!test
%! ## Zero to three coordinates.
%! bases = {{[0 0; 3 4], [0 0; 1 0]}, {[1; 4], [10; 20; 30]}, {[1 2 3], [4 5 6; 7 8 9]}, ...
%!          {zeros(2, 0), zeros(3, 0)}};
%! sweep ("spanweave", bases, [1 1 1 1], container ("types.r4"));
