% Octave tests of the spanweave module: results, messages, refused inputs.

%!function d = reference(a, b)
%!  % The plain expression, squares added in the module's order.
%!  d = zeros(rows(a), rows(b));
%!  if (columns(a) == 1)
%!    d = b.' - a;
%!  elseif (columns(a) >= 2)
%!    dx = b(:, 1).' - a(:, 1);
%!    dy = b(:, 2).' - a(:, 2);
%!    s = dx .* dx + dy .* dy;
%!    if (columns(a) == 3)
%!      dz = b(:, 3).' - a(:, 3);
%!      s = s + dz .* dz;
%!    end
%!    d = sqrt(s);
%!  end
%!endfunction

%!assert (spanweave ([1; 4], [10; 20; 30]), [9 19 29; 6 16 26])
%!assert (spanweave ([0 0; 3 4], [0 0]), [0; 5])
%!assert (spanweave ([1 2 3], [1 2 3; 2 3 4]), [0, sqrt(3)])
%!assert (spanweave (zeros (2, 0), zeros (3, 0)), zeros (2, 3))
%!assert (size (spanweave (zeros (0, 3), ones (4, 3))), [0 4])
%!assert (size (spanweave (ones (4, 2), zeros (0, 2))), [4 0])
%!assert (spanweave ([], []), zeros (0, 0))

%!test
%! % Without an output the result still becomes ans.
%! spanweave ([0 0; 3 4], [0 0]);
%! assert (ans, [0; 5]);

%!test
%! % The signed difference keeps its sign; a range argument is a full double matrix too.
%! assert (spanweave ((1:3).', 2), [1; 0; -1]);
%! assert (spanweave (5, 1:1), -4);

%!test
%! % Bit-identical to the plain expression, shapes that leave vector remainders included.
%! rand ("seed", 42);
%! for k = 1:3
%!   for sz = [1 1; 7 3; 33 17; 200 101].'
%!     a = (rand (sz(1), k) - 0.5) * 1e3;
%!     b = (rand (sz(2), k) - 0.5) * 1e3;
%!     assert (spanweave (a, b), reference (a, b));
%!   end
%! end

%!test
%! % Every element is computed, or zero without coordinates, whatever the memory the result
%! % is created in held before.
%! rand ("seed", 7);
%! for k = 0:3
%!   a = rand (300, k);
%!   b = rand (200, k);
%!   for rep = 1:3
%!     junk = NaN (300, 200);
%!     clear junk;
%!     assert (spanweave (a, b), reference (a, b));
%!   end
%! end

%!test
%! % As the help says: more than two dimensions read as the first by the product of the
%! % others; a distance whose square overflows comes out as Inf (not in one dimension).
%! cases = {
%!   reshape(1:6, 2, 1, 3),  [0 0 0],         sqrt([35; 56]);
%!   ones(2, 1, 1, 2),       [0 0],           sqrt([2; 2]);
%!   zeros(3, 0, 5),         zeros(2, 0),     zeros(3, 2);
%!   [0 0],                  [1.34e154 0],    1.34e154;
%!   [0 0],                  [1.35e154 0],    Inf;
%!   [0 0],                  [1e154 1e154],   Inf;
%!   [0 0 0],                [8e153 8e153 8e153], Inf;
%!   0,                      1.35e154,        1.35e154};
%! for k = 1:rows (cases)
%!   assert ({k, spanweave(cases{k, 1}, cases{k, 2})}, {k, cases{k, 3}});
%! end

%!test
%! % Special values travel like the scalar formula: Inf - Inf is NaN, a NaN coordinate wins.
%! d = spanweave ([Inf 0; 0 NaN; 1 1], [Inf 0; 0 0]);
%! assert (isnan (d(1, 1)) && d(1, 2) == Inf && isnan (d(2, 1)) && isnan (d(2, 2)));
%! assert (d(3, :), [Inf, sqrt(2)]);

%!error <Two input parameters required\.> spanweave (1)
%!error <Two input parameters required\.> spanweave ()
%!error <Two input parameters required\.> spanweave (1, 2, 3)
%!error <One output parameter required\.> [a, b] = spanweave (1, 2)
%!error <Point coordinates in more than 3 dimensions are not supported\.> spanweave (ones (2, 4), ones (2, 2))
%!error <Point coordinates in more than 3 dimensions are not supported\.> spanweave (ones (2, 2), ones (2, 5))
%!error <The points in the coordinate matrices have different number of dimensions\.> spanweave (ones (2, 2), ones (2, 3))
%!error <The points in the coordinate matrices have different number of dimensions\.> spanweave (ones (2, 0), ones (2, 1))

% Messages come in the module's order: inputs, then outputs, then dimensions.
%!error <Two input parameters required\.> [a, b] = spanweave (ones (2, 4))
%!error <One output parameter required\.> [a, b] = spanweave (ones (2, 4), ones (2, 2))

%!test
%! % Anything but a real, full double matrix is refused before a result exists.
%! refused = {single([1 2]), int32([1 2]), uint8([1 2]), true(1, 2), 'ab', [1+2i, 3], ...
%!            sparse([1 2]), {1, 2}, struct('x', 1), @sin, single([])};
%! for k = 1:numel (refused)
%!   bad = refused{k};
%!   try
%!     spanweave (bad, [1 2]);
%!     error ("no error for class %s", class (bad));
%!   catch err
%!     assert (err.message, "spanweave: First points must be a real, full double matrix.");
%!   end
%!   try
%!     spanweave ([1 2], bad);
%!     error ("no error for class %s", class (bad));
%!   catch err
%!     assert (err.message, "spanweave: Second points must be a real, full double matrix.");
%!   end
%! end

%!error <First points have more than 2147483647 rows or columns\.> spanweave (zeros (2^31, 0), zeros (2, 0))
%!error <Second points have more than 2147483647 rows or columns\.> spanweave (zeros (2, 0), zeros (0, 2^31))
%!assert (size (spanweave (zeros (2^31 - 1, 0), zeros (0, 0))), [2^31 - 1, 0])

%!test
%! % Results whose byte count the host cannot hold in 64 bits are refused before any
%! % allocation; the first pair's count would wrap to 8 GiB, which the kernels would overrun.
%! for counts = {[2^31 - 1, 2^30 + 1], [2^31 - 1, 2^31 - 1], [2^30, 2^30]}
%!   try
%!     spanweave (zeros (counts{1}(1), 0), zeros (counts{1}(2), 0));
%!     error ("no error for %d x %d", counts{1});
%!   catch err
%!     assert (err.message, ...
%!             "spanweave: The distance matrix would have more than 1152921504606846975 elements.");
%!   end
%! end

%!test
%! % The help text answers.
%! assert (strncmp (strtrim (help ("spanweave")), "SPANWEAVE  Distance matrix", 26));
