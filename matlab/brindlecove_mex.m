% BRINDLECOVE_MEX  Read photon containers (r4 files) into Octave/MATLAB.
%
%   INFO = BRINDLECOVE_MEX(0, PATH) lists the attributes and datasets of the container file
%   PATH as an N x 3 cell array. First come the attributes, by name within each index record
%   of the file and the records in the order the file holds them (a name may appear more than
%   once), one row each:
%       {NAME, 'string', VALUE}
%   then the datasets in ascending name order, one row each:
%       {NAME, TYPE, SIZES}
%   where TYPE is the element class ('int8' ... 'uint64', 'single', 'double') and SIZES an
%   int64 column: the number of entries first, then the shape of one entry (rank 2 and 3).
%   Texts are cut at their first NUL character. A name listed twice shows the value set
%   last in both of its rows.
%
%   DATA = BRINDLECOVE_MEX(1, PATH, NAME, OFFSET, COUNT) reads COUNT entries of the dataset
%   NAME, starting at entry OFFSET (0 is the first), into an array of the dataset's class.
%   NAME must be written exactly as the listing shows it, leading '/' included; any other
%   spelling fails with "FileRead no dataset info for 'NAME'". Entries lie along the last
%   dimension:
%       rank 1:  COUNT x 1
%       rank 2:  SIZES(2) x COUNT              (one entry per column)
%       rank 3:  SIZES(2) x SIZES(3) x COUNT   (one entry per slice)
%   The elements of an entry fill its column or slice in the order the file holds them, the
%   first dimension fastest: DATA(i, j, k) is element (i-1) + (j-1)*SIZES(2) of entry k. An
%   entry written from a row-major C array c[SIZES(2)][SIZES(3)] is therefore not shown as
%   that matrix (a square one appears transposed); reshape(DATA(:, :, k), SIZES(3),
%   SIZES(2)).' gives it back.
%
%   OFFSET and COUNT are truncated toward zero; COUNT may be 0. A range that ends beyond the
%   dataset fails with "FileRead failure: Read too large", a COUNT of 0 at an OFFSET past the
%   last entry included. An OFFSET above 2^49 fails with "FileRead failure: Offet N", then a
%   COUNT above 2^49 with "FileRead failure: Items N", N being the value as the reader took
%   it. An OFFSET is truncated toward zero and a negative one taken as 2^64 plus it (-1
%   shows as 18446744073709551615); NaN, Inf, -Inf and values beyond the signed 64-bit
%   range are taken as 2^63 (9223372036854775808). So every OFFSET of -1 or less fails. A
%   COUNT is truncated toward zero; one without an unsigned 64-bit value (-1 or less, NaN,
%   Inf, 2^64 or more) fails with N as given ("Items -1", "Items NaN").
%
%   Both calls require exactly one output. Without one (typed as a statement, with no
%   variable to assign) they fail with
%   "FileInfo requires one output and one input, was (nres = 0 and nargs == 1)" or
%   "FileRead requires one output and four inputs, was (nres = 0 and nargs == 4)".
%
%   The function identifier, OFFSET and COUNT are taken from their first element (a character
%   by its code). One that is empty, or not numeric, logical or char (a cell, a struct), has
%   no value: as the identifier it fails with "Invalid function ID", as OFFSET or COUNT it
%   counts as NaN. PATH and NAME are texts only when they are char arrays; anything else reads
%   as an empty text. So a PATH that is not text fails with
%   "FileInfo: open fails 'No such file '''" (or "FileRead fails to open 'No such file '''"),
%   and a NAME that is not text, or is empty, with
%   "FileRead expects dataset name string as argument #2". A PATH naming a folder, an empty
%   file or anything else that is not a container fails with
%   "FileInfo: open fails 'Unsupported file format'" (or
%   "FileRead fails to open 'Unsupported file format'").
%
%   Called without any argument, brindlecove_mex fails with "Expected function ID". The
%   identifier is truncated toward zero (0.5 runs FileInfo, 1.99 FileRead). Identifiers 2 to
%   14 (histograms, FLIM sorting, convolution and fits, Gaussian response and decay, Poisson
%   random numbers) are not provided by this build and fail with "Unimplemented"; any other
%   identifier fails with "Invalid function ID".
%
%   Every failure is raised as an error with a message as shown here, for example
%   "FileInfo: open fails 'No such file '/tmp/missing.r4''". A file that opens but whose pages
%   cannot be decoded fails its reads with "FileRead failure: " and the reader's description.
%
%   Example:
%       info = brindlecove_mex(0, 'photons.r4');
%       disp(info(:, 1:2))
%       t = brindlecove_mex(1, 'photons.r4', '/timestamps', 0, 1000);   % first 1000 entries
%       c = brindlecove_mex(1, 'photons.r4', '/channels', 1000, 500);    % entries 1000..1499
%
%   brindlecove_mex is a compiled module; this file holds its documentation only.
