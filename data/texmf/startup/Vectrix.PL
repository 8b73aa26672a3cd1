% Vectrix.PL: the prolog of the PDF to EPS filter vectrix.
%
% The filter runs no PostScript of the PDF: the prolog only supplies what its converters look up,
% the Encoding resources of TrueType fonts (UnicodeEncoding, MacRomanEncoding), which join here
% with those converters.
