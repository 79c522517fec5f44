## show_photons (PATH): lists a photon container with brindlecove_mex and reads parts of it,
## printing what one looks at first: the attributes, the datasets, the first photons, the
## count rate per detector and the fluorescence decay with its lifetime.
function show_photons (path)
  info = brindlecove_mex (0, path);
  printf ("Container %s\n\n", path);
  attribute = strcmp (info(:, 2), "string");
  printf ("Attributes\n");
  for r = find (attribute)'
    printf ("  %-14s %s\n", info{r, 1}, info{r, 3});
  endfor
  printf ("\nDatasets\n");
  for r = find (!attribute)'
    sizes = double (info{r, 3})';
    printf ("  %-14s %-7s %s entries", info{r, 1}, info{r, 2}, num2str (sizes(1)));
    if (numel (sizes) > 1)
      printf (" of %s", strjoin (arrayfun (@num2str, sizes(2:end), "UniformOutput", false), " x "));
    endif
    printf ("\n");
  endfor

  n = entries (info, "/timestamps");
  t = brindlecove_mex (1, path, "/timestamps", 0, 5);
  c = brindlecove_mex (1, path, "/channels", 0, 5);
  printf ("\nFirst photons (offset 0, count 5)\n  %-16s %s\n", "time [ps]", "channel");
  printf ("  %16d %7d\n", [double(t) double(c)]');

  ## The whole run in chunks, as one would read a file too large for memory.
  chunk = 250000;
  counts = zeros (1, 4);
  for offset = 0:chunk:n-1
    c = brindlecove_mex (1, path, "/channels", offset, min (chunk, n - offset));
    counts += accumarray (double (c) + 1, 1, [4 1])';
  endfor
  last = brindlecove_mex (1, path, "/timestamps", n - 1, 1);
  duration = double (last) * 1e-12;
  printf ("\n%d photons in %.2f s\n", n, duration);
  printf ("  channel %d: %7d photons, %6.1f kHz\n", [0:3; counts; counts / duration / 1e3]);

  decay = brindlecove_mex (1, path, "/decay", 0, entries (info, "/decay"));
  printf ("\nDecay histograms: %d x %d %s (bins x entries)\n", rows (decay), columns (decay),
          class (decay));
  total = sum (double (decay), 2);
  bin_ps = str2double (info{find (strcmp (info(:, 1), "decay_bin_ps"), 1), 3});
  ## Lifetime from the slope of the log decay over its first half.
  k = (1:rows (decay) / 2)';
  p = polyfit ((k - 1) * bin_ps, log (total(k)), 1);
  printf ("  summed decay, first bins: %s\n", num2str (total(1:6)'));
  printf ("  fluorescence lifetime: %.0f ps\n", -1 / p(1));

  try
    past = brindlecove_mex (1, path, "/timestamps", n, 1);
  catch err
    printf ("\nReading past the end: %s\n", err.message);
  end_try_catch
endfunction

function n = entries (info, name)
  n = double (info{strcmp (info(:, 1), name), 3}(1));
endfunction
