% Times spanweave for 5000 x 5000 points in 2-D and 3-D against the vectorised Octave
% expression, and the host's own cost of creating and handing back the 200 MB result.
% Run from the repository root after a build:
%   octave-cli --no-gui --norc --quiet --path build/mex --path bench --eval spanweave_bench
function spanweave_bench (n, repeats)
  if (nargin < 1) n = 5000; end
  if (nargin < 2) repeats = 7; end
  rand ("seed", 1);
  a = rand (n, 3) * 100;
  b = rand (n, 3) * 100;
  a2 = a(:, 1:2);
  b2 = b(:, 1:2);
  printf ("%d x %d points, best of %d runs (seconds)\n", n, n, repeats);

  host = best (@() spanweave (zeros (n, 0), zeros (n, 0)), repeats);
  printf ("host: create and return a %d x %d zero matrix (no kernel)  %8.4f\n", n, n, host);

  m2 = best (@() spanweave (a2, b2), repeats);
  e2 = best (@() sqrt ((a2(:, 1) - b2(:, 1).').^2 + (a2(:, 2) - b2(:, 2).').^2), repeats);
  report ("2-D", m2, e2, host);

  m3 = best (@() spanweave (a, b), repeats);
  e3 = best (@() sqrt ((a(:, 1) - b(:, 1).').^2 + (a(:, 2) - b(:, 2).').^2 ...
                       + (a(:, 3) - b(:, 3).').^2), repeats);
  report ("3-D", m3, e3, host);

  d = spanweave (a, b);
  e = sqrt ((a(:, 1) - b(:, 1).').^2 + (a(:, 2) - b(:, 2).').^2 + (a(:, 3) - b(:, 3).').^2);
  printf ("largest difference from the expression (3-D): %g\n", max (abs (d(:) - e(:))));
end

function report (label, module, expression, host)
  printf ("%s: spanweave %8.4f   expression %8.4f   speed-up %5.1fx   minus host %8.4f\n", ...
          label, module, expression, expression / module, module - host);
end

function t = best (f, repeats)
  t = Inf;
  for k = 1:repeats
    tic;
    r = f ();
    t = min (t, toc);
    clear r;
  end
end
