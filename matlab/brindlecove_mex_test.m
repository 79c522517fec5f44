## brindlecove_mex on containers written by make_test_containers into the folder named by the
## environment variable BRINDLECOVE_TEST_CONTAINERS: listings, reads of every class and shape,
## offsets and counts, every error text, and the module lock after each error.

%!function expect_error (expected, nout, varargin)
%!  raised = false;
%!  try
%!    if (nout == 0)
%!      brindlecove_mex (varargin{:});
%!    else
%!      out = cell (1, nout);
%!      [out{:}] = brindlecove_mex (varargin{:});
%!    endif
%!  catch err
%!    raised = true;
%!    assert (err.message, ["brindlecove_mex: " expected]);
%!  end_try_catch
%!  assert (raised, true);
%!  assert (mislocked ("brindlecove_mex"), false);
%!endfunction

%!function p = container (name)
%!  p = fullfile (getenv ("BRINDLECOVE_TEST_CONTAINERS"), name);
%!endfunction

## The formula make_test_containers fills the typed datasets with.
%!function v = elements (class_name, n)
%!  b = mod (37 * (0:n-1) + 11, 101);
%!  if (any (strcmp (class_name, {"single", "double"})))
%!    b = b * 0.25 - 3;
%!  elseif (class_name(1) == "i")
%!    b = b - 50;
%!  endif
%!  v = cast (b, class_name);
%!endfunction

%!function v = dataset (class_name, rank)
%!  shapes = {[], 3, [3 2]};
%!  shape = shapes{rank};
%!  v = reshape (elements (class_name, 10 * prod (shape)), [shape 10 1]);
%!  if (rank == 1)
%!    v = v(:);
%!  endif
%!endfunction

%!test
%! expect_error ("Expected function ID", 0);
%! for id = {15, 15.5, -1, -1.5, NaN, Inf, -Inf, 1e20, [], {}, "0"}
%!   expect_error ("Invalid function ID", 1, id{1}, container ("types.r4"));
%! endfor
%! for id = [2:14 14.9 2.5]
%!   expect_error ("Unimplemented", 1, id);
%!   expect_error ("Unimplemented", 0, id, 1, 2, 3);
%! endfor

%!test
%! ## Truncation toward zero selects the entry.
%! assert (size (brindlecove_mex (-0.5, container ("empty.r4"))), [0 3]);
%! assert (brindlecove_mex (1.99, container ("types.r4"), "/int8_r1", 0, 2), int8 ([-39; -2]));

%!test
%! info = brindlecove_mex (0, container ("empty.r4"));
%! assert (iscell (info), true);
%! assert (size (info), [0 3]);

%!test
%! ## Attributes as the reader finds them (b, a, b from three local indexes, the value of the
%! ## last one for both b rows), then datasets in name order, whatever order they were made in.
%! info = brindlecove_mex (0, container ("scatter.r4"));
%! assert (info(1:3, :), {"b", "string", "third"; "a", "string", "second"; ...
%!                        "b", "string", "third"});
%! assert (info(4:5, 1:2), {"/x", "uint64"; "/y", "uint8"});
%! assert (class (info{4, 3}), "int64");
%! assert (info{4, 3} > 0, true);
%! assert (info{5, 3}, int64 (3));
%! n = double (info{4, 3});
%! x = brindlecove_mex (1, container ("scatter.r4"), "/x", n - 2, 2);
%! assert (size (x), [2 1]);
%! assert (class (x), "uint64");
%! assert (brindlecove_mex (1, container ("scatter.r4"), "/y", 0, 3), uint8 ([1; 2; 3]));

%!test
%! info = brindlecove_mex (0, container ("types.r4"));
%! assert (size (info), [35 3]);
%! ## One global index record: its attributes come in key order. NUL cuts a text.
%! assert (info(1:3, :), {"note", "string", "before"; "sample", "string", "h\xc3\xa9lium";
%!                        "tag", "string", "v"});
%! names = info(4:end, 1);
%! assert (names, sort (names));
%! classes = {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", ...
%!            "single", "double"};
%! sizes = {int64(10), int64([10; 3]), int64([10; 3; 2])};
%! for c = 1:numel (classes)
%!   for rank = 1:3
%!     name = sprintf ("/%s_r%d", classes{c}, rank);
%!     row = find (strcmp (names, name)) + 3;
%!     assert (info(row, 2:3), {classes{c}, sizes{rank}});
%!   endfor
%! endfor
%! row = find (strcmp (names, "/extremes_uint64")) + 3;
%! assert (info(row, :), {"/extremes_uint64", "uint64", int64(3)});

%!test
%! ## Every class and shape, read whole; entries along the last dimension.
%! f = container ("types.r4");
%! for c = {"int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", ...
%!          "single", "double"}
%!   for rank = 1:3
%!     name = sprintf ("/%s_r%d", c{1}, rank);
%!     assert ({name, brindlecove_mex(1, f, name, 0, 10)}, {name, dataset(c{1}, rank)});
%!   endfor
%! endfor

%!test
%! f = container ("types.r4");
%! assert (brindlecove_mex (1, f, "/extremes_int64", 0, 4), ...
%!         [intmin("int64"); int64(-1); int64(0); intmax("int64")]);
%! assert (brindlecove_mex (1, f, "/extremes_uint64", 0, 3), ...
%!         [uint64(0); uint64(2)^63; intmax("uint64")]);

%!test
%! ## Ranges: offset 2, count 4 of 10 entries of 3 gives entries 2 to 5; fractions truncate.
%! f = container ("types.r4");
%! all2 = dataset ("uint16", 2);
%! assert (brindlecove_mex (1, f, "/uint16_r2", 2, 4), all2(:, 3:6));
%! assert (brindlecove_mex (1, f, "/uint16_r2", 2.9, 1.5), all2(:, 3));
%! assert (brindlecove_mex (1, f, "/uint16_r2", -0.5, 1), all2(:, 1));
%! assert (brindlecove_mex (1, f, "/uint16_r2", 7, 3), all2(:, 8:10));
%! assert (brindlecove_mex (1, f, "/uint16_r2", int32 (1), uint8 (2)), all2(:, 2:3));
%! assert (brindlecove_mex (1, f, "/uint16_r2", true, 1), all2(:, 2));
%! all3 = dataset ("double", 3);
%! assert (brindlecove_mex (1, f, "/double_r3", 9, 1), all3(:, :, 10));
%! all1 = dataset ("int32", 1);
%! assert (brindlecove_mex (1, f, "/int32_r1", 3, 5), all1(4:8));

%!test
%! ## Count 0 (also from a value in (-1, 0)) gives an empty array of the class and shape.
%! f = container ("types.r4");
%! assert (brindlecove_mex (1, f, "/uint16_r2", 10, 0), zeros (3, 0, "uint16"));
%! assert (brindlecove_mex (1, f, "/uint16_r2", 0, -0.5), zeros (3, 0, "uint16"));
%! assert (brindlecove_mex (1, f, "/single_r1", 4, 0), zeros (0, 1, "single"));
%! assert (size (brindlecove_mex (1, f, "/int8_r3", 0, 0)), [3 2 0]);

%!test
%! ## Ranges the container refuses; the texts are the container's, raised before any array.
%! f = container ("types.r4");
%! expect_error ("FileRead failure: Read too large", 1, 1, f, "/uint16_r2", 8, 3);
%! expect_error ("FileRead failure: Read too large", 1, 1, f, "/uint16_r2", 11, 0);
%! expect_error ("FileRead failure: Read too large", 1, 1, f, "/uint16_r2", 0, 11);
%! expect_error ("FileRead failure: Read too large", 1, 1, f, "/uint16_r2", 2^49, 0);
%! expect_error ("FileRead failure: Read too large", 1, 1, f, "/uint16_r2", 0, 2^49);
%! expect_error ("FileRead failure: Offet 562949953421313", 1, 1, f, "/uint16_r2", 2^49 + 1, 1);
%! expect_error ("FileRead failure: Offet 18446744073709551615", 1, 1, f, "/uint16_r2", -1, 1);
%! expect_error ("FileRead failure: Offet 18446744073709551614", 1, 1, f, "/uint16_r2", -2.5, 1);
%! for offset = {NaN, Inf, -Inf, 2^63, 1e30, {}, [], struct()}
%!   expect_error ("FileRead failure: Offet 9223372036854775808", 1, 1, f, "/uint16_r2", ...
%!                 offset{1}, 1);
%! endfor
%! expect_error ("FileRead failure: Items 562949953421313", 1, 1, f, "/uint16_r2", 0, 2^49 + 1);
%! expect_error ("FileRead failure: Items 9223372036854775808", 1, 1, f, "/uint16_r2", 0, 2^63);
%! expect_error ("FileRead failure: Items 1000000000000000", 1, 1, f, "/uint16_r2", 0, 1e15);
%! expect_error ("FileRead failure: Items NaN", 1, 1, f, "/uint16_r2", 0, NaN);
%! expect_error ("FileRead failure: Items NaN", 1, 1, f, "/uint16_r2", 0, {});
%! expect_error ("FileRead failure: Items Inf", 1, 1, f, "/uint16_r2", 0, Inf);
%! expect_error ("FileRead failure: Items -1", 1, 1, f, "/uint16_r2", 0, -1);
%! expect_error ("FileRead failure: Items -2.5", 1, 1, f, "/uint16_r2", 0, -2.5);
%! expect_error ("FileRead failure: Items 1.8446744073709552e+19", 1, 1, f, "/uint16_r2", 0, 2^64);

%!test
%! ## Names are looked up exactly as listed.
%! f = container ("types.r4");
%! expect_error ("FileRead no dataset info for 'uint8_r1'", 1, 1, f, "uint8_r1", 0, 1);
%! expect_error ("FileRead no dataset info for '/missing'", 1, 1, f, "/missing", 0, 1);
%! expect_error ("FileRead no dataset info for '/uint8_r1/'", 1, 1, f, "/uint8_r1/", 0, 1);
%! for name = {"", 5, {}, {"/uint8_r1"}}
%!   expect_error ("FileRead expects dataset name string as argument #2", 1, 1, f, name{1}, 0, 1);
%! endfor

%!test
%! ## Argument counts, then the file, then the name.
%! f = container ("types.r4");
%! expect_error ("FileInfo requires one output and one input, was (nres = 0 and nargs == 1)", ...
%!               0, 0, f);
%! expect_error ("FileInfo requires one output and one input, was (nres = 1 and nargs == 2)", ...
%!               1, 0, f, f);
%! expect_error ("FileInfo requires one output and one input, was (nres = 1 and nargs == 0)", ...
%!               1, 0);
%! expect_error ("FileInfo requires one output and one input, was (nres = 2 and nargs == 1)", ...
%!               2, 0, f);
%! expect_error ("FileRead requires one output and four inputs, was (nres = 1 and nargs == 3)", ...
%!               1, 1, f, "/uint8_r1", 0);
%! expect_error ("FileRead requires one output and four inputs, was (nres = 0 and nargs == 4)", ...
%!               0, 1, f, "/uint8_r1", 0, 1);
%! missing = container ("missing.r4");
%! expect_error (["FileInfo: open fails 'No such file '" missing "''"], 1, 0, missing);
%! expect_error (["FileRead fails to open 'No such file '" missing "''"], 1, 1, missing, "", 0, 1);
%! expect_error ("FileInfo: open fails 'No such file '''", 1, 0, 42);
%! not_container = file_in_loadpath ("brindlecove_mex_test.m");
%! expect_error ("FileInfo: open fails 'Unsupported file format'", 1, 0, not_container);
%! expect_error ("FileRead fails to open 'Unsupported file format'", 1, 1, not_container, ...
%!               "/x", 0, 1);

%!test
%! ## Odd arguments as the help describes them: identifiers, offsets and counts by their first
%! ## element (a character by its code); offsets and counts shown as the reader took them;
%! ## paths that are no text or no container.
%! f = container ("types.r4");
%! e = container ("empty.r4");
%! all1 = dataset ("int8", 1);
%! reads = {
%!   {0.5, e},                              cell(0, 3);
%!   {[0 1], e},                            cell(0, 3);
%!   {[1 0], f, "/int8_r1", 0, 2},          all1(1:2);
%!   {1, f, "/int8_r1", [2 5], 2},          all1(3:4);
%!   {1, f, "/int8_r1", [2; 5], [2 7]},     all1(3:4);
%!   {1, f, "/int8_r1", char(2), true},     all1(3);
%!   {1, f, "/int8_r1", 10, 0},             zeros(0, 1, "int8")};
%! for k = 1:rows (reads)
%!   assert ({k, brindlecove_mex(reads{k, 1}{:})}, {k, reads{k, 2}});
%! endfor
%! not_a_file = tempname ();
%! fclose (fopen (not_a_file, "w"));
%! unwind_protect
%!   folder = getenv ("BRINDLECOVE_TEST_CONTAINERS");
%!   failures = {
%!     {0, folder},                        "FileInfo: open fails 'Unsupported file format'";
%!     {1, folder, "/x", 0, 1},            "FileRead fails to open 'Unsupported file format'";
%!     {0, not_a_file},                    "FileInfo: open fails 'Unsupported file format'";
%!     {0, {f}},                           "FileInfo: open fails 'No such file '''";
%!     {1, {f}, "/int8_r1", 0, 1},         "FileRead fails to open 'No such file '''";
%!     {1, f, "/int8_r1", [-1 0], 1},      "FileRead failure: Offet 18446744073709551615";
%!     {1, f, "/int8_r1", -1, NaN},        "FileRead failure: Offet 18446744073709551615";
%!     {1, f, "/int8_r1", 2^49 + 1.75, 1}, "FileRead failure: Offet 562949953421313";
%!     {1, f, "/int8_r1", -2^63, 1},       "FileRead failure: Offet 9223372036854775808";
%!     {1, f, "/int8_r1", -2^64, 1},       "FileRead failure: Offet 9223372036854775808";
%!     {1, f, "/int8_r1", 11, 0},          "FileRead failure: Read too large";
%!     {1, f, "/int8_r1", 0, 2^49 + 1.5},  "FileRead failure: Items 562949953421313";
%!     {1, f, "/int8_r1", 0, [NaN 1]},     "FileRead failure: Items NaN";
%!     {1, f, "/int8_r1", 0, -Inf},        "FileRead failure: Items -Inf"};
%!   for k = 1:rows (failures)
%!     expect_error (failures{k, 2}, 1, failures{k, 1}{:});
%!   endfor
%! unwind_protect_cleanup
%!   unlink (not_a_file);
%! end_unwind_protect

%!test
%! ## The help-only file beside the module answers for it.
%! text = evalc ("help brindlecove_mex");
%! assert (! isempty (strfind (text, "INFO = BRINDLECOVE_MEX(0, PATH)")), true);
%! assert (! isempty (strfind (text, "DATA = BRINDLECOVE_MEX(1, PATH, NAME, OFFSET, COUNT)")), true);

## A read that fails once its result exists: the error is raised, no result is returned, and the
## pages that decode still read.
%!test
%! f = container ("damaged.r4");
%! raised = false;
%! try
%!   x = brindlecove_mex (1, f, "/z", 0, 20000);
%! catch err
%!   raised = true;
%!   assert (regexp (err.message, ["^brindlecove_mex: FileRead failure: Error parsing " ...
%!                                 "FileEntry at 0x[0-9A-F]+ of size 0x[0-9A-F]+$"]), 1);
%! end_try_catch
%! assert (raised, true);
%! assert (exist ("x", "var"), 0);
%! assert (mislocked ("brindlecove_mex"), false);
%! assert (brindlecove_mex (1, f, "/z", 0, 8192), uint16 (mod (3 * (0:8191)', 1000)));
%! assert (brindlecove_mex (1, f, "/z", 16384, 3616), uint16 (mod (3 * (16384:19999)', 1000)));
