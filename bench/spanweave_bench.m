% Times spanweave on the points in FILE (N first and M second points, three coordinates each,
% column-major doubles, as distmat_bench writes them) in 2-D and 3-D, against the vectorised
% Octave expression and the host's own cost for the N x M result (host_floor). Prints lines
% "N M what median-ms" on standard output: host, module2, expression2, module3, expression3.
% Each figure is warmed up once; the module and the floor get RUNS timed calls, the slow
% expression EXPRESSION_RUNS. Run by bench/spanweave.sh, with build/mex and build/bench/mex on
% the path.
function spanweave_bench (file, n, m, runs, expression_runs)
  fid = fopen (file, "r");
  points = fread (fid, 3 * (n + m), "double");
  fclose (fid);
  a = reshape (points(1:3 * n), n, 3);
  b = reshape (points(3 * n + 1:end), m, 3);
  a2 = a(:, 1:2);
  b2 = b(:, 1:2);

  report (n, m, "host", timed (@() host_floor ("double", n, m), runs));
  report (n, m, "module2", timed (@() spanweave (a2, b2), runs));
  report (n, m, "expression2", timed (@() sqrt ((a2(:, 1) - b2(:, 1).').^2 ...
                                                + (a2(:, 2) - b2(:, 2).').^2), expression_runs));
  report (n, m, "module3", timed (@() spanweave (a, b), runs));
  report (n, m, "expression3", timed (@() sqrt ((a(:, 1) - b(:, 1).').^2 ...
                                                + (a(:, 2) - b(:, 2).').^2 ...
                                                + (a(:, 3) - b(:, 3).').^2), expression_runs));

  % The expression adds the squares in the module's order, so the two must agree to the bit.
  d = spanweave (a, b);
  e = sqrt ((a(:, 1) - b(:, 1).').^2 + (a(:, 2) - b(:, 2).').^2 + (a(:, 3) - b(:, 3).').^2);
  fprintf (stderr, "spanweave %d x %d, 3-D: largest difference from the expression %g\n", ...
           n, m, max (abs (d(:) - e(:))));
end

function report (n, m, what, ms)
  printf ("%d %d %s %.4g\n", n, m, what, ms);
end

% Median of `runs` calls in milliseconds after one warm-up; the result is dropped outside the
% timed region.
function ms = timed (f, runs)
  r = f ();
  clear r;
  t = zeros (runs, 1);
  for k = 1:runs
    tic;
    r = f ();
    t(k) = toc;
    clear r;
  end
  ms = 1e3 * median (t);
end
