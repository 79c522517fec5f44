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
%   Texts are cut at their first NUL character.
%
%   DATA = BRINDLECOVE_MEX(1, PATH, NAME, OFFSET, COUNT) reads COUNT entries of the dataset
%   NAME, starting at entry OFFSET (0 is the first), into an array of the dataset's class.
%   NAME must be written as the listing shows it, leading '/' included. Entries lie along the
%   last dimension:
%       rank 1:  COUNT x 1
%       rank 2:  SIZES(2) x COUNT              (one entry per column)
%       rank 3:  SIZES(2) x SIZES(3) x COUNT   (one entry per slice)
%   OFFSET and COUNT are truncated toward zero; COUNT may be 0. A range beyond the dataset
%   fails with "FileRead failure: Read too large".
%
%   Function identifiers 2 to 14 (histograms, FLIM sorting, convolution and fits, Gaussian
%   response and decay, Poisson random numbers) are not provided by this build and fail with
%   "Unimplemented"; any other identifier fails with "Invalid function ID".
%
%   Every failure is raised as an error whose message names the cause, for example
%   "FileInfo: open fails 'No such file '/tmp/missing.r4''".
%
%   Example:
%       info = brindlecove_mex(0, 'photons.r4');
%       disp(info(:, 1:2))
%       t = brindlecove_mex(1, 'photons.r4', '/timestamps', 0, 1000);   % first 1000 entries
%       c = brindlecove_mex(1, 'photons.r4', '/channels', 1000, 500);    % entries 1000..1499
%
%   brindlecove_mex is a compiled module; this file holds its documentation only.
