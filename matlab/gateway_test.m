## Dispatch through a table of probe entries (module gateway_probe): identifiers, the inputs
## an entry sees, error texts, exceptions and the module lock on every path.

%!function expect_error (expected, nout, varargin)
%!  raised = false;
%!  try
%!    if (nout == 0)
%!      gateway_probe (varargin{:});
%!    else
%!      out = cell (1, nout);
%!      [out{:}] = gateway_probe (varargin{:});
%!    endif
%!  catch err
%!    raised = true;
%!    assert (err.message, ["gateway_probe: " expected]);
%!  end_try_catch
%!  assert (raised, true);
%!  assert (mislocked ("gateway_probe"), false);
%!endfunction

%!test
%! expect_error ("Expected function ID", 0);
%! expect_error ("Expected function ID", 1);

%!test
%! ## Seven entries: 0 to 6. Arrays without a number select nothing either.
%! for id = {7, 7.5, -1, -1.5, NaN, Inf, -Inf, 1e20, -1e20, [], zeros(0, 3), {}, {0}, ...
%!           struct("a", 0), "a", @sin}
%!   expect_error ("Invalid function ID", 1, id{1});
%! endfor

%!test
%! expect_error ("Invalid function ID", 1, 0, "empty-table");

%!test
%! ## The entry sees the inputs after the identifier and runs locked; truncation toward zero.
%! for id = {0, -0.5, -0.999, 0.99, int8(0), false, single(0.5)}
%!   assert (gateway_probe (id{1}), [1 0 1]);
%!   assert (mislocked ("gateway_probe"), false);
%! endfor
%! assert (gateway_probe (0, "a", {}, 3), [1 3 1]);
%! gateway_probe (0);
%! assert (ans, [0 0 1]);

%!test
%! ## Only the first element of the identifier counts.
%! assert (gateway_probe ([0 5 6]), [1 0 1]);

%!test
%! expect_error ("x", 0, 1);
%! expect_error ("x", 1, 1.7);
%! expect_error ("failed after output", 1, 2);
%! expect_error ("failed after output", 0, 2);

%!test
%! expect_error ("std::bad_alloc", 1, 3);

%!test
%! try
%!   gateway_probe (4);
%!   error ("no error raised");
%! catch err
%!   assert (strncmp (err.message, "gateway_probe: vector::_M_range_check", 37), true, err.message);
%! end_try_catch
%! assert (mislocked ("gateway_probe"), false);

%!test
%! ## An error the host raises inside an API call still leaves the module unlocked.
%! for arg = {{}, struct(), []}
%!   try
%!     gateway_probe (5, arg{1});
%!     error ("no error raised");
%!   catch err
%!     assert (isempty (strfind (err.message, "no error raised")), true);
%!   end_try_catch
%!   assert (mislocked ("gateway_probe"), false);
%! endfor
%! assert (gateway_probe (0), [1 0 1]);

%!test
%! ## GetString: the bytes of a character array up to its first NUL; empty for anything else.
%! [s, n] = gateway_probe (6, "photons");
%! assert ({s, n}, {"photons", 7});
%! [s, n] = gateway_probe (6, ["ab" char(0) "cd"]);
%! assert ({s, n}, {"ab", 2});
%! [s, n] = gateway_probe (6, "h\xc3\xa9");
%! assert (n, 3);
%! for arg = {"", 42, {}, {"text"}, struct(), int8([104 105])}
%!   [s, n] = gateway_probe (6, arg{1});
%!   assert ({s, n}, {"", 0});
%! endfor
